// Records the simulated webcam and microphone into an ASF file through the
// component until it is killed: the file a killed component leaves behind is
// what the component's kill test reads.
#include <cstdio>

#include "tests/orvex/EngineTestSupport.h"

int main(int argc, char** argv)
{
    using namespace quorvid::orvex;
    using namespace quorvid::test;
    if (argc != 2) {
        std::fputs("usage: orvex_asf_record_helper FILE\n", stdout);
        return 2;
    }
    TestApplication();
    TOrvex Component;
    TLogRecorder Log(Component);
    Component.SetVideoDevice(WebcamIndex());
    if (WebcamIndex() < 0 || !Component.Engine().DiscoverVideoDevice()) {
        std::printf("no webcam: %s\n", Log.Text().c_str());
        return 1;
    }
    Component.SetVideoSize(0); // 320x240
    Component.SetFrameRate(30);
    Component.SetAudioDevice(MicrophoneIndex());
    Component.SetAudioRecording(true);
    TOrvexEngine& Engine = Component.Engine();
    Engine.Settings.VideoRenderer = vr_None;
    Engine.Settings.RecordingMethod = rm_ASF;
    Engine.Settings.CompressionMode = cm_NoCompression;
    Engine.Settings.RecordingFileName = argv[1];
    Engine.PostTask(tc_RestartRecording);
    if (Engine.EngineState.load() != es_Recording) {
        std::printf("cannot record: %s\n", Log.Text().c_str());
        return 1;
    }
    std::puts("recording");
    std::fflush(stdout);
    for (;;)
        Pump(1000);
}
