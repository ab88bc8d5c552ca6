// The ASF writer bin recording from test sources, read back by ffprobe, mpv
// and asfdemux; settings from the built-in profiles and their edits.
#include "tests/platform/media/asf/AsfTestSupport.h"

#include "orvex/asf/AsfProfiles.h"
#include "orvex/asf/AsfXml.h"
#include "platform/avifile/AviFile.h"
#include "platform/format/FourCC.h"
#include "platform/media/Compressors.h"
#include "platform/media/asf/AsfPackets.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvid::test {
namespace {

using orvex::TASFProfileEdits;
using orvex::TASFXML;

asf::AsfWriterSettings SettingsFromProfile(const QString& Xml, const TASFProfileEdits& Edits = {},
                                           bool KeepVideo = true, bool KeepAudio = true)
{
    TASFXML profile;
    EXPECT_TRUE(profile.Parse(Xml)) << profile.LastError.toStdString();
    EXPECT_TRUE(profile.RemoveStream(KeepVideo, KeepAudio));
    orvex::ApplyProfileEdits(profile, Edits);
    // What the writer takes is what the edited profile says once written out.
    profile.Generate();
    TASFXML edited;
    EXPECT_TRUE(edited.Parse(profile.GeneratedText()));
    asf::AsfWriterSettings settings;
    QStringList warnings;
    QString error;
    EXPECT_TRUE(orvex::ProfileToWriterSettings(edited, settings, warnings, &error)) << error.toStdString();
    return settings;
}

class AsfWriter : public ::testing::Test {
protected:
    TempDir dir;
};

// Every built-in profile: WMV2 and WMA2 at the profile's size, rate and
// channels; every frame read back by three readers; an index; the length
// within a frame.
TEST_F(AsfWriter, EveryBuiltInProfileRecordsWholeFilesThatThreeReadersRead)
{
    const auto& profiles = orvex::ASFSystemProfiles();
    ASSERT_GE(profiles.size(), 4u);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        SCOPED_TRACE(profiles[i].Name.toStdString());
        auto settings = SettingsFromProfile(profiles[i].Xml);
        settings.fileName = (dir / ("profile" + std::to_string(i) + ".wmv")).string();
        SourceSpec source;
        source.frames = 45; // 1.5 s at 30 fps
        ASSERT_TRUE(Record(source, settings));

        const auto probed = Probe(settings.fileName, true);
        ASSERT_TRUE(probed.ok) << probed.errors;
        EXPECT_EQ(probed.errors, "");
        EXPECT_EQ(probed.streams.size(), size_t(settings.video.enabled) + size_t(settings.audio.enabled));
        // The file is as long as its longest stream; sound ends within one
        // WMA block (at most 2048 samples) of the video's end.
        EXPECT_NEAR(probed.duration, 1.5, 0.05);
        if (settings.video.enabled) {
            const auto* video = probed.stream("video");
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->codec, "wmv2");
            EXPECT_EQ(video->width, settings.video.width);
            EXPECT_EQ(video->height, settings.video.height);
            EXPECT_EQ(video->frames, source.frames);
            ASSERT_EQ(video->frameTimes.size(), size_t(source.frames));
            // The video lasts its frames within a frame, from 0.
            EXPECT_NEAR(video->frameTimes.front(), 0.0, 0.002);
            EXPECT_NEAR(video->frameTimes.back() + 1.0 / 30, 1.5, 1.0 / 30);
        }
        if (settings.audio.enabled) {
            const auto* audio = probed.stream("audio");
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->codec, "wmav2");
            EXPECT_EQ(audio->sampleRate, settings.audio.sampleRate);
            EXPECT_EQ(audio->channels, settings.audio.channels);
        }
        EXPECT_TRUE(HasSimpleIndex(settings.fileName) || !settings.video.enabled);

        const auto demuxed = DemuxWithGStreamer(settings.fileName);
        EXPECT_EQ(demuxed.error, "");
        if (settings.video.enabled) {
            EXPECT_EQ(demuxed.video, source.frames);
        }
        if (settings.audio.enabled) {
            EXPECT_GT(demuxed.audio, 0);
        }
        const auto played = PlayWithMpv(settings.fileName);
        EXPECT_TRUE(played.ok) << played.output;
    }
}

// The component's edits, as they reach the file.
TEST_F(AsfWriter, ProfileEditsReachTheFile)
{
    const QString base = orvex::ASFSystemProfiles()[1].Xml; // 320x240, stereo
    struct Case {
        const char* name;
        TASFProfileEdits edits;
        int width, height, channels;
    };
    TASFProfileEdits widthOnlyHeight;
    widthOnlyHeight.VideoWidth = -1;
    widthOnlyHeight.VideoHeight = 120;
    TASFProfileEdits size;
    size.VideoWidth = 160;
    size.VideoHeight = 120;
    TASFProfileEdits mono;
    mono.AudioChannels = 1;
    TASFProfileEdits stereo;
    stereo.AudioChannels = 2;
    TASFProfileEdits three;
    three.AudioChannels = 3;
    const Case cases[] = {
        {"width -1 with a height given changes nothing", widthOnlyHeight, 320, 240, 2},
        {"both sides change the size", size, 160, 120, 2},
        {"one channel", mono, 320, 240, 1},
        {"two channels", stereo, 320, 240, 2},
        {"three channels are ignored", three, 320, 240, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = SettingsFromProfile(base, c.edits);
        settings.fileName = (dir / ("edit" + std::to_string(n++) + ".wmv")).string();
        SourceSpec source;
        source.frames = 15;
        ASSERT_TRUE(Record(source, settings));
        const auto probed = Probe(settings.fileName);
        ASSERT_TRUE(probed.ok) << probed.errors;
        const auto* video = probed.stream("video");
        const auto* audio = probed.stream("audio");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
        EXPECT_EQ(audio->channels, c.channels);
    }
}

// Bit rate: the measured video rate follows the setting (within 25 % at 1
// and 3 Mbit/s) and never falls as it rises; key frames never further apart
// than the spacing asked for.
TEST_F(AsfWriter, VideoBitRateAndKeyFrameSpacingAreKept)
{
    const QString base = orvex::ASFSystemProfiles()[2].Xml; // 640x480
    std::int64_t previous = 0;
    for (const int rate : {500'000, 1'000'000, 3'000'000}) {
        SCOPED_TRACE(rate);
        TASFProfileEdits edits;
        edits.VideoBitRate = rate;
        edits.VideoQuality = 0;                     // the whole quantiser range for rate control
        edits.VideoMaxKeyFrameSpacing = 10'000'000; // 1 s
        auto settings = SettingsFromProfile(base, edits, true, false);
        settings.fileName = (dir / ("rate" + std::to_string(rate) + ".wmv")).string();
        SourceSpec source;
        source.width = 640;
        source.height = 480;
        source.frames = 90;
        source.audio = false;
        // Rings scrolling sideways: detailed enough to need 3 Mbit/s, yet
        // not noise, which no rate holds.
        source.pattern = "circular";
        source.horizontalSpeed = 7;
        ASSERT_TRUE(Record(source, settings));
        const auto probed = Probe(settings.fileName, true);
        ASSERT_TRUE(probed.ok) << probed.errors;
        const auto* video = probed.stream("video");
        ASSERT_NE(video, nullptr);
        if (rate >= 1'000'000) {
            EXPECT_NEAR(double(video->bitRate), rate, rate * 0.25);
        }
        EXPECT_GE(video->bitRate, previous);
        previous = video->bitRate;
        ASSERT_FALSE(video->keyFrameTimes.empty());
        EXPECT_NEAR(video->keyFrameTimes.front(), video->frameTimes.front(), 1e-6);
        for (std::size_t k = 1; k < video->keyFrameTimes.size(); ++k)
            EXPECT_LE(video->keyFrameTimes[k] - video->keyFrameTimes[k - 1], 1.0 + 1e-3);
        const double last = video->frameTimes.back();
        EXPECT_LE(last - video->keyFrameTimes.back(), 1.0 + 1e-3);
    }
}

// A fixed frame rate turns a 25 fps source into the profile's 30 fps.
TEST_F(AsfWriter, FixedFrameRateResamplesToTheProfileRate)
{
    auto settings = SettingsFromProfile(orvex::ASFSystemProfiles()[1].Xml);
    settings.video.fixedFrameRate = true;
    settings.fileName = (dir / "fixed.wmv").string();
    SourceSpec source;
    source.fps = 25;
    source.frames = 50; // 2 s
    ASSERT_TRUE(Record(source, settings));
    const auto probed = Probe(settings.fileName, true);
    ASSERT_TRUE(probed.ok) << probed.errors;
    const auto* video = probed.stream("video");
    ASSERT_NE(video, nullptr);
    // 2 s of source at the profile's 30 fps, one frame either way.
    EXPECT_NEAR(double(video->frames), 60.0, 1.0);
    ASSERT_GE(video->frameTimes.size(), 2u);
    for (std::size_t k = 1; k < video->frameTimes.size(); ++k)
        EXPECT_NEAR(video->frameTimes[k] - video->frameTimes[k - 1], 1.0 / 30, 0.0015);
}

// Each deinterlace mode records a readable file.
TEST_F(AsfWriter, EachDeinterlaceModeRecords)
{
    for (int mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        auto settings = SettingsFromProfile(orvex::ASFSystemProfiles()[1].Xml);
        settings.video.deinterlace = static_cast<asf::AsfDeinterlaceMode>(mode);
        settings.fileName = (dir / ("mode" + std::to_string(mode) + ".wmv")).string();
        SourceSpec source;
        source.frames = 15;
        ASSERT_TRUE(Record(source, settings));
        const auto probed = Probe(settings.fileName);
        ASSERT_TRUE(probed.ok) << probed.errors;
        const auto* video = probed.stream("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->width, 320);
        EXPECT_EQ(video->height, 240);
        // Inverse telecine takes 30 fps back to 24; the others keep every
        // frame (the double-rate modes make two of each).
        const int expected = mode == 4 ? 12 : mode == 3 || mode == 5 ? 30 : 15;
        EXPECT_NEAR(double(video->frames), expected, 1.0);
    }
}

// Video-only and audio-only profiles give files of one stream.
TEST_F(AsfWriter, OneStreamProfilesGiveOneStream)
{
    struct Case {
        bool keepVideo, keepAudio;
        const char* kind;
    };
    for (const Case c : {Case{true, false, "video"}, Case{false, true, "audio"}}) {
        SCOPED_TRACE(c.kind);
        auto settings = SettingsFromProfile(orvex::ASFSystemProfiles()[1].Xml, {}, c.keepVideo, c.keepAudio);
        settings.fileName = (dir / (std::string(c.kind) + ".wmv")).string();
        SourceSpec source;
        source.frames = 15;
        ASSERT_TRUE(Record(source, settings));
        const auto probed = Probe(settings.fileName);
        ASSERT_TRUE(probed.ok) << probed.errors;
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].kind, c.kind);
        EXPECT_TRUE(PlayWithMpv(settings.fileName).ok);
    }
}

// A profile file in UTF-16 LE with a byte-order mark, and one in UTF-8, set
// the size the writer records at.
TEST_F(AsfWriter, CustomProfileFilesSetTheSize)
{
    const QString xml = orvex::BuildCurrentProfile(208, 160, 333'333);
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : xml) {
        utf16.append(static_cast<char>(c.unicode() & 0xFF));
        utf16.append(static_cast<char>(c.unicode() >> 8));
    }
    const auto files = {dir.write("utf16.prx", utf16.toStdString()),
                        dir.write("utf8.prx", xml.toStdString())};
    int n = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        QString text;
        QString error;
        ASSERT_TRUE(orvex::LoadProfileFile(QString::fromStdString(file.string()), text, &error))
            << error.toStdString();
        auto settings = SettingsFromProfile(text);
        settings.fileName = (dir / ("custom" + std::to_string(n++) + ".wmv")).string();
        SourceSpec source;
        source.frames = 15;
        ASSERT_TRUE(Record(source, settings));
        const auto probed = Probe(settings.fileName);
        ASSERT_TRUE(probed.ok) << probed.errors;
        const auto* video = probed.stream("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->width, 208);
        EXPECT_EQ(video->height, 160);
    }
}

// The writer's own encoder stays out of the compressor lists (their indices
// are stored): the lists are the same before and after it is registered.
TEST(AsfElements, TheWriterEncoderIsNotAListedCompressor)
{
    ASSERT_TRUE(asf::RegisterAsfElements());
    for (const auto& compressor : platform::media::EnumerateVideoCompressors())
        EXPECT_NE(compressor.gstFactory, asf::kWmvEncoderFactory) << compressor.friendlyName;
    for (const auto& compressor : platform::media::EnumerateAudioCompressors())
        EXPECT_NE(compressor.gstFactory, asf::kWmvEncoderFactory) << compressor.friendlyName;
}

// Settings the writer cannot take are refused at set-up, before anything runs.
TEST_F(AsfWriter, RefusesSettingsItCannotRecord)
{
    asf::AsfWriterSettings neither;
    neither.video.enabled = false;
    neither.audio.enabled = false;
    neither.fileName = (dir / "x.wmv").string();
    asf::AsfWriterSettings nowhere; // no file, no stream
    asf::AsfWriterSettings odd;
    odd.video.width = 321;
    odd.fileName = (dir / "y.wmv").string();
    for (const auto& settings : {neither, nowhere, odd}) {
        AsfRecording recording;
        EXPECT_FALSE(recording.build(SourceSpec{}, settings));
        EXPECT_NE(recording.error, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wmv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "y.wmv"));
}

// The live stream's packet reader on a file the writer made: the header's
// video stream, and packets that begin key frames (the first one does).
TEST_F(AsfWriter, PacketReaderFindsVideoStreamAndKeyFrames)
{
    auto settings = SettingsFromProfile(orvex::ASFSystemProfiles()[1].Xml);
    settings.fileName = (dir / "packets.wmv").string();
    SourceSpec source;
    source.frames = 30;
    ASSERT_TRUE(Record(source, settings));
    const std::string bytes = ReadBytes(settings.fileName);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto header = asf::ParseAsfHeader(data, bytes.size());
    ASSERT_TRUE(header.valid);
    ASSERT_EQ(header.videoStreams.size(), 1u);
    ASSERT_GT(header.packetSize, 0u);
    ASSERT_GE(bytes.size(), header.headerBytes + header.packetSize);
    EXPECT_TRUE(
        asf::AsfPacketStartsVideoKeyFrame(data + header.headerBytes, header.packetSize, header.videoStreams));
    int keys = 0;
    int packets = 0;
    for (std::size_t at = header.headerBytes; at + header.packetSize <= bytes.size();
         at += header.packetSize) {
        if (std::memcmp(data + at, "\x90\x08\x00\x33", 4) == 0)
            break; // the index follows the packets
        ++packets;
        keys += asf::AsfPacketStartsVideoKeyFrame(data + at, header.packetSize, header.videoStreams);
    }
    EXPECT_GT(packets, keys);
    EXPECT_GE(keys, 1);
    // Damaged input: truncated or garbage headers and packets are "not found".
    EXPECT_FALSE(asf::ParseAsfHeader(data, header.headerBytes - 1).valid);
    std::string broken = bytes.substr(0, header.headerBytes);
    broken[17] = '\x7F'; // a header size far beyond the bytes
    EXPECT_FALSE(
        asf::ParseAsfHeader(reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size()).valid);
    for (std::size_t cut = 0; cut < 40; ++cut)
        asf::AsfPacketStartsVideoKeyFrame(data + header.headerBytes, cut, header.videoStreams);
}

// Run with a GStreamer that has no gst-libav (see CMakeLists.txt): the writer
// names what is missing and makes nothing.
TEST(AsfMissing, WithoutGstLibavTheWriterNamesWhatIsMissing)
{
    ASSERT_TRUE(asf::RegisterAsfElements());
    const std::string missing = asf::MissingAsfComponents();
    EXPECT_NE(missing.find("avmux_asf"), std::string::npos) << missing;
    EXPECT_NE(missing.find("avenc_wmav2"), std::string::npos) << missing;
    EXPECT_EQ(missing.find("wmv2 encoder"), std::string::npos) << missing; // libavcodec's own is there
    TempDir dir;
    asf::AsfWriterSettings settings;
    settings.fileName = (dir / "never.wmv").string();
    AsfRecording recording;
    EXPECT_FALSE(recording.build(SourceSpec{}, settings));
    EXPECT_NE(recording.error.find("avmux_asf"), std::string::npos) << recording.error;
    EXPECT_FALSE(std::filesystem::exists(dir / "never.wmv"));
}

// The read-back probe takes the writer's files as ASF and no other way.
TEST_F(AsfWriter, MediaProbeReadsAsfFilesBack)
{
    auto settings = SettingsFromProfile(orvex::ASFSystemProfiles()[1].Xml);
    settings.fileName = (dir / "probe.wmv").string();
    SourceSpec source;
    source.frames = 30;
    ASSERT_TRUE(Record(source, settings));
    std::vector<platform::AviProbeStream> streams;
    std::string error;
    ASSERT_TRUE(platform::mediaProbe(settings.fileName, platform::ProbeContainer::Asf, &streams, &error))
        << error;
    ASSERT_EQ(streams.size(), 2u);
    const auto& video = streams[0].fccType == platform::kStreamTypeVideo ? streams[0] : streams[1];
    const auto& audio = &video == &streams[0] ? streams[1] : streams[0];
    EXPECT_EQ(video.fccHandler, platform::makeFourCC('W', 'M', 'V', '2'));
    EXPECT_EQ(video.packets, 30);
    EXPECT_GE(video.keyPackets, 1);
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(audio.fccType, platform::kStreamTypeAudio);
    EXPECT_GT(audio.packets, 0);
    ASSERT_GT(video.rate, 0u);
    const double span = double(video.lastTime - video.firstTime) * video.scale / video.rate;
    EXPECT_NEAR(span, 29.0 / 30, 1.0 / 30);

    EXPECT_FALSE(platform::mediaProbe(settings.fileName, platform::ProbeContainer::Avi, &streams, &error));
    const auto text = dir.write("text.wmv", "not a media file at all\n");
    EXPECT_FALSE(platform::mediaProbe(text.string(), platform::ProbeContainer::Asf, &streams, &error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(platform::mediaProbe((dir / "missing.wmv").string(), platform::ProbeContainer::Asf, &streams,
                                      &error));
}

} // namespace
} // namespace quorvid::test
