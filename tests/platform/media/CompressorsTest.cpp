/*
 * Checks the compressor lists the media layer offers. The video list must come out the same on
 * each call and hold each display name and each encoder factory once. Its codec-table entries,
 * each with a nonzero FourCC, form one leading block, and the plain factories after them are
 * sorted by factory name. The audio list starts with uncompressed PCM, which has no factory, and
 * continues with sorted encoder factories. Further tests check that the default offer is smaller
 * than the set of every encoder, that shown names are cleaned by ReadableCompressorName, and that
 * FourCCs map to encoder factories.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/media/Compressors.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/MediaType.h"

namespace media = quorvid::platform::media;

namespace {

// Keeps list order, so comparing two results also compares the order of the entries.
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
    // A second enumeration must match the first name for name and in the same order.
    EXPECT_EQ(DisplayNames(first), DisplayNames(media::EnumerateVideoCompressors()));

    std::set<std::string> names, factories;
    // Starts true and turns false at the first entry not from the codec table; any table entry
    // after that fails the check below, so table entries can only form a leading block.
    bool tablePart = true;
    std::vector<std::string> plainFactories;
    for (const auto& entry : first) {
        EXPECT_TRUE(names.insert(entry.displayName).second) << entry.displayName;
        EXPECT_FALSE(entry.friendlyName.empty());
        // Entries with an empty factory are left out of the duplicate check, so more than one
        // entry may lack a factory.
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
    // Only the entries after the table block must be sorted by factory; the table block keeps its
    // own order.
    EXPECT_TRUE(std::is_sorted(plainFactories.begin(), plainFactories.end()));
    EXPECT_TRUE(factories.count("avenc_mpeg4")) << "gst-libav is installed";
    // The list is known to be non-empty here, so this also requires the codec table to contribute
    // at least one entry.
    EXPECT_TRUE(first.front().fromCodecTable);
}

TEST(Compressors, AudioListIsSortedEncoderFactories)
{
    const auto list = media::EnumerateAudioCompressors();
    // At least PCM plus one encoder.
    ASSERT_GE(list.size(), 2u);
    // Plain PCM first: stored as it comes, no encoder.
    EXPECT_EQ(list.front().friendlyName, "PCM");
    EXPECT_TRUE(list.front().uncompressed);
    EXPECT_EQ(list.front().gstFactory, "");
    std::vector<std::string> factories;
    // Starts at 1 to skip the PCM entry; every later entry must be a compressed one with a
    // factory.
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].uncompressed);
        factories.push_back(list[i].gstFactory);
    }
    EXPECT_TRUE(std::is_sorted(factories.begin(), factories.end()));
    EXPECT_NE(std::find(factories.begin(), factories.end(), "lamemp3enc"), factories.end());
    // A video encoder must never leak into the audio list.
    EXPECT_EQ(std::find(factories.begin(), factories.end(), "avenc_mpeg4"), factories.end()) << "video only";
}

// Only what can make a recording is offered: encoders whose output the AVI
// writer holds and that code a picture here. Still-image encoders, formats no
// AVI holds and hardware encoders without their hardware stay out, and every
// name reads cleanly; the full set of encoders is still known (older lists
// held it, and their stored indices are translated through it).
TEST(Compressors, OnlyRecordableEncodersAreOfferedUnderReadableNames)
{
    ASSERT_TRUE(media::InitialiseMedia());
    // Pairs the default offer with the EveryEncoder set for one media kind, plus factories that
    // must be offered and factories that must not be.
    struct TCase {
        const char* name;
        std::vector<media::CompressorDescriptor> offered, every;
        std::vector<const char*> in, out; // factories offered / not offered
    };
    const TCase cases[] = {
        {"video",
         media::EnumerateVideoCompressors(),
         media::EnumerateVideoCompressors(media::CompressorSet::EveryEncoder),
         {"avenc_mpeg4", "x264enc", "avenc_wmv2"},
         {"avenc_apng", "avenc_png", "avenc_exr", "avenc_pgm", "avenc_jpeg2000", "vp8enc", "theoraenc",
          "avenc_h264_omx", "avenc_mpeg4_omx", "avenc_dvvideo"}},
        {"audio",
         media::EnumerateAudioCompressors(),
         media::EnumerateAudioCompressors(media::CompressorSet::EveryEncoder),
         {"lamemp3enc", "avenc_mp2", "avenc_ac3", "alawenc", "avenc_adpcm_ms"},
         {"vorbisenc", "opusenc", "flacenc", "avenc_aac", "wavpackenc"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> offered, every;
        for (const auto& entry : c.offered) {
            // A factory-less entry still has its shown name checked below.
            if (!entry.gstFactory.empty())
                offered.insert(entry.gstFactory);
            const std::string shown = entry.shownName;
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(shown.find("libav "), std::string::npos) << shown;
            EXPECT_EQ(shown.find(" image "), std::string::npos) << shown;
            // No word said twice in a row ("... encoder encoder").
            std::istringstream words(shown);
            std::string previous;
            // previous starts empty and a word read by >> is never empty, so the first word cannot
            // match; after each word previous takes its value.
            for (std::string word; words >> word; previous = word)
                EXPECT_NE(word, previous) << shown;
        }
        for (const auto& entry : c.every)
            every.insert(entry.gstFactory);
        for (const char* factory : c.in)
            EXPECT_TRUE(offered.count(factory) || !every.count(factory)) << factory << " is not offered";
        for (const char* factory : c.out) {
            EXPECT_FALSE(offered.count(factory)) << factory << " is offered";
        }
        // Strictly fewer: the filter must have left out at least one installed encoder.
        EXPECT_LT(c.offered.size(), c.every.size());
        EXPECT_TRUE(every.count(c.name == std::string("video") ? "avenc_apng" : "vorbisenc"))
            << "every encoder is still known";
    }
}

TEST(Compressors, ReadableNames)
{
    // Each pair gives a raw name and the name to show. A leading "libav " is dropped, and a word
    // repeated right after itself is removed whatever its case: "Encoder  encoder ENCODER" becomes
    // "Encoder". A bare "libav" has no following space and stays.
    const std::pair<const char*, const char*> cases[] = {
        {"libav OpenMAX IL H.264 video encoder encoder", "OpenMAX IL H.264 video encoder"},
        {"libav Windows Media Video 8 encoder", "Windows Media Video 8 encoder"},
        {"x264 H.264 Encoder", "x264 H.264 Encoder"},
        {"L.A.M.E. mp3 encoder", "L.A.M.E. mp3 encoder"},
        {"Encoder  encoder ENCODER", "Encoder"},
        {"libav", "libav"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(media::ReadableCompressorName(given), shown) << given;
}

TEST(Compressors, TableFourCCsMapToEncoders)
{
    EXPECT_EQ(media::GStreamerEncoderForFourCC(quorvid::platform::makeFourCC('F', 'M', 'P', '4')),
              "avenc_mpeg4");
    EXPECT_EQ(media::GStreamerEncoderForFourCC(quorvid::platform::makeFourCC('M', 'S', 'V', 'C')),
              "avenc_msvideo1");
    // This FourCC has no encoder, so the lookup gives an empty factory name.
    EXPECT_EQ(media::GStreamerEncoderForFourCC(quorvid::platform::makeFourCC('D', 'I', 'B', ' ')), "");
}
