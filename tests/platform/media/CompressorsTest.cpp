#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/media/Compressors.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/MediaType.h"

namespace media = quorvid::platform::media;

namespace {

std::vector<std::string> DisplayNames(const std::vector<media::CompressorDescriptor>& List)
{
    std::vector<std::string> names;
    for (const auto& entry : List)
        names.push_back(entry.displayName);
    return names;
}

} // namespace

TEST(Compressors, VideoListIsStableUniqueAndTableFirst)
{
    ASSERT_TRUE(media::InitialiseMedia());
    const auto first = media::EnumerateVideoCompressors();
    ASSERT_FALSE(first.empty()) << "the build machine has GStreamer's video encoders";
    EXPECT_EQ(DisplayNames(first), DisplayNames(media::EnumerateVideoCompressors()));

    std::set<std::string> names, factories;
    bool tablePart = true;
    std::vector<std::string> plainFactories;
    for (const auto& entry : first) {
        EXPECT_TRUE(names.insert(entry.displayName).second) << entry.displayName;
        EXPECT_FALSE(entry.friendlyName.empty());
        if (!entry.gstFactory.empty()) {
            EXPECT_TRUE(factories.insert(entry.gstFactory).second) << "listed twice: " << entry.gstFactory;
        }
        if (entry.fromCodecTable) {
            EXPECT_TRUE(tablePart) << "codec table entries come first";
            EXPECT_NE(entry.fourcc, 0u);
        } else {
            tablePart = false;
            plainFactories.push_back(entry.gstFactory);
        }
    }
    EXPECT_TRUE(std::is_sorted(plainFactories.begin(), plainFactories.end()));
    EXPECT_TRUE(factories.count("avenc_mpeg4")) << "gst-libav is installed";
    EXPECT_TRUE(first.front().fromCodecTable);
}

TEST(Compressors, AudioListIsSortedEncoderFactories)
{
    const auto list = media::EnumerateAudioCompressors();
    ASSERT_GE(list.size(), 2u);
    // Plain PCM first: stored as it comes, no encoder.
    EXPECT_EQ(list.front().friendlyName, "PCM");
    EXPECT_TRUE(list.front().uncompressed);
    EXPECT_EQ(list.front().gstFactory, "");
    std::vector<std::string> factories;
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].uncompressed);
        factories.push_back(list[i].gstFactory);
    }
    EXPECT_TRUE(std::is_sorted(factories.begin(), factories.end()));
    EXPECT_NE(std::find(factories.begin(), factories.end(), "lamemp3enc"), factories.end());
    EXPECT_EQ(std::find(factories.begin(), factories.end(), "avenc_mpeg4"), factories.end()) << "video only";
}

TEST(Compressors, TableFourCCsMapToEncoders)
{
    EXPECT_EQ(media::GStreamerEncoderForFourCC(quorvid::platform::makeFourCC('F', 'M', 'P', '4')),
              "avenc_mpeg4");
    EXPECT_EQ(media::GStreamerEncoderForFourCC(quorvid::platform::makeFourCC('M', 'S', 'V', 'C')),
              "avenc_msvideo1");
    EXPECT_EQ(media::GStreamerEncoderForFourCC(quorvid::platform::makeFourCC('D', 'I', 'B', ' ')), "");
}
