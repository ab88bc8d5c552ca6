// Records through the AVI writer element in a process of its own, for the
// cases that end a process: "forever FILE" records a live picture and sound
// until it is killed; "limited FILE BYTES" records under a file-size limit of
// BYTES and exits 3 when the writer reported a full disk, 0 when the
// recording ended normally and 1 otherwise.

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "tests/platform/media/AviWriterTestSupport.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string file = argv[2];
    if (!quorvid::platform::media::InitialiseMedia() || !quorvid::platform::media::RegisterAviWriterElement())
        return 2;
    const std::string writer = "quorvidaviwriter name=w location=\"" + file + "\"";
    if (mode == "forever") {
        const std::string description =
            "videotestsrc is-live=true ! video/x-raw,format=BGR,width=160,height=120,framerate=15/1 ! w.vids "
            "audiotestsrc is-live=true samplesperbuffer=800 ! audio/x-raw,format=S16LE,rate=8000,channels=1 "
            "! "
            "w.auds " +
            writer;
        quorvid::test::RunGraph(description, 600'000);
        return 1;
    }
    if (mode == "limited" && argc >= 4) {
        // Past the limit writes fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
        const rlimit value{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &value) != 0)
            return 2;
        const std::string description = "videotestsrc num-buffers=60 ! "
                                        "video/x-raw,format=BGR,width=160,height=120,framerate=15/1 ! w.vids "
                                        "audiotestsrc num-buffers=40 samplesperbuffer=800 ! "
                                        "audio/x-raw,format=S16LE,rate=8000,channels=1 ! "
                                        "w.auds " +
                                        writer;
        const quorvid::test::GraphRun run = quorvid::test::RunGraph(description);
        return run.diskFull ? 3 : (run.ended ? 0 : 1);
    }
    return 2;
}
