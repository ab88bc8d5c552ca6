// Records live test sources into an ASF file until it is killed: the file a
// killed recording leaves behind is what the writer test reads.
#include "tests/platform/media/asf/AsfTestSupport.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: asf_record_helper FILE\n", stdout);
        return 2;
    }
    namespace asf = quorvid::platform::media::asf;
    asf::AsfWriterSettings settings;
    settings.video.width = 320;
    settings.video.height = 240;
    settings.fileName = argv[1];
    quorvid::test::SourceSpec source;
    source.live = true;
    source.frames = 1'000'000;
    quorvid::test::AsfRecording recording;
    if (!recording.build(source, settings) || !recording.graph->run()) {
        std::printf("cannot record: %s\n", recording.error.c_str());
        return 1;
    }
    std::puts("recording");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
