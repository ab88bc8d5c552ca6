// A recording of the screen with the library's own parts (grab, codec,
// encoding threads, AVI writer) that runs until it is killed. After each frame
// that reached the file it tells the test that kills it, through a pipe, how
// many frames were written and how many of them the file's header covers at
// that moment. With "hold", it stops before writing its first frame instead
// and says so (a report of 0 frames).
//
//   travisk_kill_helper <file> <report fd> <left> <top> <width> <height> <fps> [hold]

#include "tests/travisk/KillReport.h"
#include "travisk/CapturePipeline.h"
#include "travisk/CodecList.h"
#include "travisk/RecorderParts.h"
#include "travisk/State.h"
#include "travisk/Travisk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvid;

namespace {

constexpr uint32_t kMJPG = 0x47504a4d;

// The file of a recording, passed through, reporting every frame written.
class ReportingFile : public travisk::VideoFile {
public:
    ReportingFile(std::unique_ptr<travisk::VideoFile> file, const std::string& path, int reportFd, bool hold)
        : file_(std::move(file)), readFd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), reportFd_(reportFd),
          hold_(hold)
    {
    }
    ~ReportingFile() override
    {
        if (readFd_ >= 0)
            ::close(readFd_);
    }
    bool setVideo(int width, int height, uint32_t rate, uint32_t scale,
                  const platform::CodecOutputFormat& format, std::string* error) override
    {
        return file_->setVideo(width, height, rate, scale, format, error);
    }
    bool setAudio(const platform::WaveFormat& format) override { return file_->setAudio(format); }
    bool putVideo(const void* data, size_t length, bool keyFrame, std::string* error) override
    {
        if (hold_) {
            // The file exists with its stream parameters; the first frame never
            // comes (the test kills us now).
            report();
            for (;;)
                ::pause();
        }
        if (!file_->putVideo(data, length, keyFrame, error))
            return false;
        ++written_;
        report();
        return true;
    }
    bool putAudio(const void* data, size_t length) override { return file_->putAudio(data, length); }
    void setFrameRate(uint32_t rate, uint32_t scale) override { file_->setFrameRate(rate, scale); }
    uint32_t videoFrames() override { return file_->videoFrames(); }
    bool outOfRoom() override { return file_->outOfRoom(); }
    bool close(std::string* error) override { return file_->close(error); }

private:
    void report()
    {
        // The writer refreshes its header before putVideo returns, so what the
        // file says now is what a kill from here on leaves at least.
        uint8_t header[test::kAviHeaderProbeBytes] = {};
        const bool read = readFd_ >= 0 && ::pread(readFd_, header, sizeof header, 0) == sizeof header;
        const test::KillReport message{written_, read ? test::aviHeaderFrames(header) : 0};
        if (::write(reportFd_, &message, sizeof message) != sizeof message)
            _exit(4); // the test is gone
    }

    std::unique_ptr<travisk::VideoFile> file_;
    int readFd_;
    int reportFd_;
    bool hold_;
    uint32_t written_ = 0;
};

class SilentHost : public travisk::HostUi {
public:
    bool askUseDefaultCodec(const std::string& text, const std::string&) override
    {
        std::fprintf(stderr, "travisk_kill_helper: %s\n", text.c_str());
        return false;
    }
    void showError(const std::string& text, const std::string&) override
    {
        std::fprintf(stderr, "travisk_kill_helper: %s\n", text.c_str());
    }
    void saveProgress(int) override {}
    void captureEnded() override { std::fprintf(stderr, "travisk_kill_helper: the recording stopped\n"); }
};

bool selectCodec(uint32_t fourcc)
{
    const int count = static_cast<int>(travisk::videoCodecList().size());
    for (int i = 0; i < count; ++i) {
        if (travisk::setVideoCodeIndex(i) == fourcc)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 8 || argc > 9 || (argc == 9 && std::strcmp(argv[8], "hold") != 0)) {
        std::fprintf(stderr, "usage: %s <file> <report fd> <left> <top> <width> <height> <fps> [hold]\n",
                     argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int reportFd = std::atoi(argv[2]);
    const bool hold = argc == 9;
    if (!selectCodec(kMJPG)) {
        std::fprintf(stderr, "travisk_kill_helper: Motion JPEG is not installed\n");
        return 2;
    }
    SetCapVideoRect(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    SetCaptureFrameRate(std::atoi(argv[7]));
    SetPlayRate(std::atoi(argv[7]));
    SetIsCaptureAudio(false);
    SetIsCaptureCur(true);
    SetFileNameFull(path.c_str());

    travisk::RecorderParts parts = travisk::realRecorderParts();
    parts.openVideoFile = [open = parts.openVideoFile, reportFd,
                           hold](const std::string& file,
                                 std::string* error) -> std::unique_ptr<travisk::VideoFile> {
        std::unique_ptr<travisk::VideoFile> opened = open(file, error);
        if (!opened)
            return nullptr;
        return std::make_unique<ReportingFile>(std::move(opened), file, reportFd, hold);
    };
    SilentHost host;
    travisk::Recorder recorder(parts, host);
    if (!recorder.start()) {
        std::fprintf(stderr, "travisk_kill_helper: the recording did not start: %s\n",
                     GetCaptureLastErrorStr());
        return 3;
    }
    for (;;)
        ::pause();
}
