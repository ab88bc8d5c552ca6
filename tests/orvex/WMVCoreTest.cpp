// The Windows Media probe: once per process, code 40 naming what is missing.
// The same program runs with GStreamer's plugins and with every plugin but
// gst-libav (QUORVID_TEST_NO_LIBAV), where an ASF recording must fail clearly
// and an AVI recording must still record.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/media/simulated/SimulatedSources.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

bool WithoutLibav()
{
    return std::getenv("QUORVID_TEST_NO_LIBAV") != nullptr;
}

} // namespace

TEST(WMVCore, ProbedOnceReportedOnce)
{
    TestApplication();
    const bool Missing = WithoutLibav();
    TOrvex First;
    TLogRecorder Log(First);
    EXPECT_EQ(First.LoadWMVCore(), !Missing);
    ASSERT_TRUE(PumpUntil([&] { return !Missing || Log.Count(e_library_not_found) > 0; }));
    if (Missing) {
        EXPECT_EQ(Log.Count(e_library_not_found), 1) << Log.Text();
        // libavcodec's own WMV2 encoder is linked in; the muxer and the
        // sound encoder come with gst-libav.
        EXPECT_TRUE(Log.Has(e_library_not_found, "avmux_asf")) << Log.Text();
        EXPECT_TRUE(Log.Has(e_library_not_found, "avenc_wmav2")) << Log.Text();
        EXPECT_FALSE(Log.Has(e_library_not_found, "wmv2 encoder")) << Log.Text();
        EXPECT_EQ(First.ASFProfiles(), "");
    } else {
        EXPECT_NE(First.ASFProfiles(), "");
    }
    // Later calls, also of another component, answer the same without a report.
    TOrvex Second;
    TLogRecorder SecondLog(Second);
    EXPECT_EQ(First.LoadWMVCore(), !Missing);
    EXPECT_EQ(Second.LoadWMVCore(), !Missing);
    Pump(50);
    EXPECT_EQ(Log.Count(e_library_not_found), Missing ? 1 : 0);
    EXPECT_EQ(SecondLog.Count(e_library_not_found), 0);
}

// Without gst-libav: the ASF recording does not start and says so, leaving
// no file; an AVI recording of the same devices records.
TEST(WMVCore, WithoutTheElementsAsfFailsClearlyAndAviStillRecords)
{
    ASSERT_TRUE(WithoutLibav()) << "runs with every plugin but gst-libav";
    TestApplication();
    FreshEngineRegistry();
    media::ResetSimulatedDevices();
    TempDir Dir;
    {
        TOrvex Component;
        TLogRecorder Log(Component);
        ASSERT_GE(WebcamIndex(), 0);
        Component.SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(Component.Engine().DiscoverVideoDevice()) << Log.Text();
        Component.SetVideoSize(0);
        Component.SetAudioDevice(MicrophoneIndex());
        Component.SetAudioRecording(true);
        TOrvexEngine& Engine = Component.Engine();
        Engine.Settings.VideoRenderer = vr_None;
        Engine.Settings.CompressionMode = cm_NoCompression;
        Engine.Settings.StoragePath = Dir.path().string();

        const fs::path Asf = Dir.path() / "clip.asf";
        Engine.Settings.RecordingMethod = rm_ASF;
        Engine.Settings.RecordingFileName = Asf.string();
        Engine.PostTask(tc_RestartRecording);
        EXPECT_NE(Engine.EngineState.load(), es_Recording);
        EXPECT_EQ(Log.Count(e_failed_to_start_recording), 1) << Log.Text();
        EXPECT_EQ(Log.Count(e_set_output_file_name), 1) << Log.Text();
        EXPECT_LE(Log.Count(e_library_not_found), 1) << Log.Text();
        EXPECT_FALSE(fs::exists(Asf));

        const fs::path Avi = Dir.path() / "clip.avi";
        Engine.Settings.RecordingMethod = rm_AVI;
        Engine.Settings.RecordingFileName = Avi.string();
        Engine.PostTask(tc_RestartRecording);
        ASSERT_EQ(Engine.EngineState.load(), es_Recording) << Log.Text();
        {
            // Until pictures and sound have reached the writer: a busy
            // machine starts its sound source late.
            const TWriterInputs Inputs(Engine);
            ASSERT_EQ(Inputs.Streams(), 2u) << Log.Text();
            EXPECT_TRUE(PumpUntil([&] { return Inputs.EachHas(5); }, 60000)) << Log.Text();
        }
        Engine.PostTask(tc_StopGraph);
        Pump(300);
        ASSERT_TRUE(fs::exists(Avi));
        const auto Streams = ffprobeStreamsByType(Avi);
        EXPECT_TRUE(Streams.count("video") && Streams.count("audio")) << Log.Text();
    }
    media::ResetSimulatedDevices();
}
