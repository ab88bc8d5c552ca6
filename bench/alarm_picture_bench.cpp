// Motion frame to alarm picture on disk: the time from the motion event
// that passes the alarm delay to the picture complete under its final name
// in the day folder, with the mail and upload queue copies and the alarm
// log block written. It runs through the real controller and dispatcher on
// a Qt event loop, as in the program (the controller runs the dispatcher's
// tick inside the motion handler; the loop is still turned until the tick
// has been seen, so a tick that waits for a loop pass is timed whole). Beside it, in the same run and
// interleaved with it, the floor: one bare libjpeg-turbo encode of the same frame (the dispatcher's quality
// and DCT) and one plain write of the bytes. Last, the motion handler's cost
// on frames that raise no alarm (below the alarm line, and quiet).
//
// Prints one line per measure:
//   <measure> width=<w> height=<h> runs=<n> median_ms=<x> p99_ms=<x> [bytes=<n>]
// Usage: alarm_picture_bench <scratch folder> [runs]

#include "alarms/AlarmController.h"
#include "alarms/AlarmDispatcher.h"
#include "alarms/AlarmQueues.h"
#include "platform/frame/Frame.h"
#include "settings/Globals.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvid;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double median = 0, p99 = 0;
};

Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return {};
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1,
                                static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
    };
    return {at(0.5), at(0.99)};
}

// A camera-like picture: smooth shading, a few hard-edged objects and sensor
// noise, so the JPEG is neither trivially small nor noise-sized.
std::shared_ptr<const platform::Frame> sceneFrame(int width, int height)
{
    auto frame = std::make_shared<platform::Frame>(
        platform::Frame::allocate(width, height, platform::PixelFormat::BGR24, false));
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame->scanLine(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 24) & 15) - 8;
            int b = 40 + x * 120 / width, g = 60 + y * 100 / height, r = 90 + (x + y) * 60 / (width + height);
            if (((x / 97) + (y / 61)) % 5 == 0) {
                b = 200;
                g = 180 - (x % 97);
                r = 30;
            }
            row[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(b + noise, 0, 255));
            row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(g + noise, 0, 255));
            row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(r + noise, 0, 255));
        }
    }
    return frame;
}

// The floor: libjpeg-turbo called directly with the dispatcher's settings.
std::vector<unsigned char> bareJpeg(const platform::Frame& frame)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(frame.width());
    cinfo.image_height = static_cast<JDIMENSION>(frame.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(frame.scanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

bool writeOnce(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

// The detector the main window hands the controller, with nothing behind it.
class IdleDetector : public alarms::MotionDetectorControls {
public:
    bool MotionDetector_Enabled() const override { return true; }
    void SetMotionDetector_Enabled(bool) override {}
    void MotionDetector_SetGridSize(int, int) override {}
    void MotionDetector_SetGlobalSensitivity(int) override {}
    int VideoWidth() const override { return 640; }
    int VideoHeight() const override { return 480; }
    bool RecordingOnMotion_Enabled() const override { return false; }
    void SetRecordingOnMotion_Enabled(bool) override {}
    double RecordingOnMotion_MotionThreshold() const override { return threshold; }
    void SetRecordingOnMotion_MotionThreshold(double t) override { threshold = t; }
    double threshold = 0;
};

// Passes every tick to the real dispatcher and notes when it returned.
class TimedActions : public alarms::AlarmActions {
public:
    explicit TimedActions(alarms::AlarmDispatcher& real) : real_(real) {}
    alarms::DispatchResult Dispatch(const alarms::AlarmTick& tick) override
    {
        began = Clock::now();
        last = real_.Dispatch(tick);
        finished = Clock::now();
        done = true;
        return last;
    }
    void StopSound() override { real_.StopSound(); }
    alarms::DispatchResult last;
    Clock::time_point began, finished;
    bool done = false;

private:
    alarms::AlarmDispatcher& real_;
};

struct Bench {
    Bench(const fs::path& root, int format) : folders(alarms::AlarmFolders::InStateFolder(root / "state"))
    {
        vars.CreateQueues();
        vars.FinishMail();
        vars.FinishUpload();
        vars.StorageRoot = (root / "Quorvid").string() + "/";
        vars.AlarmPictureFolder = (root / "Quorvid" / "AlarmImags").string() + "/";
        vars.AlarmVideoFolder = (root / "Quorvid" / "AlarmVideos").string() + "/";
        vars.LogFolder = (root / "state" / "Log").string() + "/";
        vars.LogFileName = "AlarmLogFile.txt";
        vars.AlarmLine = 300;
        vars.AlarmDelay = 1.0;
        vars.MotionDetectorOn = true;
        vars.NewMotionPeriod = true;
        vars.AlarmSavePicture = vars.AlarmWriteLog = vars.AlarmSendMail = vars.MailWithPictures =
            vars.AlarmFTPUpload = true;
        vars.AlarmRecordVideo = vars.AlarmPlaySound = vars.AlarmRunProgram = false;
        vars.PictureInterval = 2.0;
        vars.AlarmPictureFormat = format;
        vars.MailInterval = 50;
        vars.MailPictureCount = 5;
        vars.StopDelay = 5;
        queues = std::make_unique<alarms::AlarmQueues>(vars, folders);
        dispatcher = std::make_unique<alarms::AlarmDispatcher>(
            vars, alarms::AlarmDispatcher::Services{queues.get(), nullptr, nullptr, nullptr,
                                                    [this] { return moment; }});
        actions = std::make_unique<TimedActions>(*dispatcher);
        alarms::AlarmController::Services services;
        services.detector = &detector;
        services.actions = actions.get();
        services.nowMs = [this] { return nowMs; };
        services.localNow = [this] { return moment; };
        services.freeSpaceMB = [](const std::string&) { return std::int64_t{1} << 20; };
        controller = std::make_unique<alarms::AlarmController>(vars, services);
    }

    // One alarm: a period opens, the alarm delay passes on the next motion
    // frame and the dispatcher's tick runs. Returns the
    // time from that frame to the dispatcher's return, or a negative value
    // when the picture, either queue copy or the log block is missing.
    double alarmOnce(const std::shared_ptr<const platform::Frame>& frame)
    {
        controller->OrvexMotionNotDetected();
        vars.MailPictureQueue.clear();
        vars.UploadQueue.clear();
        vars.PendingLogText.clear();
        moment.millisecond += 1;
        if (moment.millisecond >= 1000) {
            moment.millisecond = 0;
            moment.second = (moment.second + 1) % 60;
        }
        controller->OrvexMotionDetected(0.5, frame);
        nowMs += 1000;
        actions->done = false;
        const Clock::time_point start = Clock::now();
        controller->OrvexMotionDetected(0.5, frame);
        while (!actions->done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (actions->last.picturePath.empty() || !actions->last.logWritten ||
            vars.MailPictureQueue.size() != 1 || vars.UploadQueue.size() != 1)
            return -1;
        return ms(actions->finished - start);
    }

    settings::TGlobalVars vars;
    alarms::AlarmFolders folders;
    std::unique_ptr<alarms::AlarmQueues> queues;
    std::unique_ptr<alarms::AlarmDispatcher> dispatcher;
    std::unique_ptr<TimedActions> actions;
    std::unique_ptr<alarms::AlarmController> controller;
    IdleDetector detector;
    std::int64_t nowMs = 1000;
    platform::DateTime moment{2026, 12, 13, 9, 0, 0, 0};
};

void printLine(const char* measure, int width, int height, std::size_t runs, Figures f, std::size_t bytes = 0)
{
    std::printf("%s width=%d height=%d runs=%zu median_ms=%.4f p99_ms=%.4f", measure, width, height, runs,
                f.median, f.p99);
    if (bytes)
        std::printf(" bytes=%zu", bytes);
    std::printf("\n");
}

int measureSize(const fs::path& scratch, int width, int height, int runs)
{
    const auto frame = sceneFrame(width, height);
    const std::string tag = std::to_string(width) + "x" + std::to_string(height);
    for (const int format : {settings::pfJPG, settings::pfBMP}) {
        const bool jpeg = format == settings::pfJPG;
        const fs::path root = scratch / (tag + (jpeg ? "-jpg" : "-bmp"));
        fs::remove_all(root);
        fs::create_directories(root / "floor");
        Bench bench(root, format);
        std::vector<double> alarm, floor, dispatchOnly;
        std::size_t alarmBytes = 0, floorBytes = 0;
        std::vector<unsigned char> bmpBytes;
        for (int i = -5; i < runs; ++i) { // five unrecorded runs warm the caches and the folders
            const double alarmMs = bench.alarmOnce(frame);
            if (alarmMs < 0) {
                std::fprintf(stderr, "alarm_picture_bench: the dispatcher left out the picture, a queue copy "
                                     "or the log block\n");
                return 1;
            }
            std::error_code ec;
            alarmBytes = static_cast<std::size_t>(fs::file_size(bench.actions->last.picturePath, ec));
            if (jpeg || bmpBytes.empty()) {
                std::FILE* in = std::fopen(bench.actions->last.picturePath.c_str(), "rb");
                if (!jpeg && in) {
                    bmpBytes.resize(alarmBytes);
                    bmpBytes.resize(std::fread(bmpBytes.data(), 1, alarmBytes, in));
                }
                if (in)
                    std::fclose(in);
            }
            // Keep the folders at one alarm's worth of files, as a delivered queue would.
            fs::remove(bench.actions->last.picturePath, ec);
            for (const fs::path& folder : {bench.folders.mailQueue, bench.folders.uploadQueue})
                for (const auto& entry : fs::directory_iterator(folder, ec))
                    fs::remove(entry.path(), ec);

            const fs::path floorFile = root / "floor" / ("f" + std::to_string(i + 5));
            const Clock::time_point start = Clock::now();
            bool ok = false;
            if (jpeg) {
                const std::vector<unsigned char> bytes = bareJpeg(*frame);
                ok = writeOnce(floorFile, bytes);
                floorBytes = bytes.size();
            } else {
                ok = writeOnce(floorFile, bmpBytes);
                floorBytes = bmpBytes.size();
            }
            const double floorMs = ms(Clock::now() - start);
            fs::remove(floorFile, ec);
            if (!ok) {
                std::fprintf(stderr, "alarm_picture_bench: cannot write %s\n", floorFile.c_str());
                return 1;
            }
            if (i >= 0) {
                alarm.push_back(alarmMs);
                dispatchOnly.push_back(ms(bench.actions->finished - bench.actions->began));
                floor.push_back(floorMs);
            }
        }
        const Figures a = figuresOf(alarm), f = figuresOf(floor);
        printLine(jpeg ? "alarm_jpeg" : "alarm_bmp", width, height, alarm.size(), a, alarmBytes);
        printLine(jpeg ? "of_which_dispatch_jpeg" : "of_which_dispatch_bmp", width, height,
                  dispatchOnly.size(), figuresOf(dispatchOnly));
        printLine(jpeg ? "floor_libjpeg_encode_write" : "floor_bmp_write", width, height, floor.size(), f,
                  floorBytes);
        std::printf("ratio_%s width=%d height=%d median_ratio=%.3f\n", jpeg ? "jpeg" : "bmp", width, height,
                    a.median / f.median);
        std::fflush(stdout);
        fs::remove_all(root);
    }
    return 0;
}

// The handler on frames that raise no alarm: below the alarm line (a period
// reset) and quiet (the stop-recording timer armed again).
void measureNoAlarm(const fs::path& scratch)
{
    const fs::path root = scratch / "noalarm";
    Bench bench(root, settings::pfJPG);
    const auto frame = sceneFrame(640, 480);
    const struct {
        const char* measure;
        double ratio;
    } cases[] = {{"handler_below_line", 0.1}, {"handler_quiet", 0.0005}};
    for (const auto& c : cases) {
        std::vector<double> samples;
        constexpr int kCalls = 200000;
        samples.reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) {
            const Clock::time_point start = Clock::now();
            bench.controller->OrvexMotionDetected(c.ratio, frame);
            samples.push_back(ms(Clock::now() - start) * 1000.0);
        }
        const Figures f = figuresOf(samples);
        std::printf("%s runs=%d median_us=%.3f p99_us=%.3f\n", c.measure, kCalls, f.median, f.p99);
    }
    fs::remove_all(root);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: alarm_picture_bench <scratch folder> [runs]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const fs::path scratch = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    std::error_code ec;
    fs::create_directories(scratch, ec);
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}})
        if (measureSize(scratch, w, h, runs) != 0)
            return 1;
    measureNoAlarm(scratch);
    return 0;
}
