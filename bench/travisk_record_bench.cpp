// Records the screen ($DISPLAY) through libtravisk.so for a fixed time and
// prints one line of figures:
//   codec=<fourcc> seconds=<wall> cpu=<user+sys s> frames=<n> expected=<n> bytes=<n> stop_ms=<n>
// Usage: travisk_record_bench <MJPG|ZMBV|...> <width> <height> <fps> <seconds> <output.avi>

#include "travisk/Travisk.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

// Category under which the usage, codec and capture errors below are logged.
const quorvid::platform::LogCategory kLog{"bench"};

// Sums user and system time of the whole process; seconds and microseconds are added separately,
// so 1 s 700000 µs user plus 600000 µs system gives 1 + 1.3 = 2.3 s.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Packs at most the first four characters, padding with spaces, with the first character in the
// lowest byte; "MJP" becomes "MJP " and "ZMBV" becomes 'Z' | 'M' << 8 | 'B' << 16 | 'V' << 24.
uint32_t fourccOf(const char* text)
{
    char code[4] = {' ', ' ', ' ', ' '};
    std::memcpy(code, text, std::min<size_t>(4, std::strlen(text)));
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24);
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, apart from status 1 for a missing codec or a failed
    // start.
    if (argc != 7) {
        quorvid::platform::logError(kLog, std::string("usage: ") + argv[0] +
                                              " <fourcc> <width> <height> <fps> <seconds> <output.avi>");
        return 2;
    }
    const uint32_t fourcc = fourccOf(argv[1]);
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int fps = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    const std::string output = argv[6];

    const std::string names = GetVideoCodeStr();
    bool found = false;
    // The number of '\n' in the list is taken as the number of codecs. Each index is passed to
    // SetVideoCodeIndex and its result compared with fourcc; the loop stops at the first match, so
    // that index is the last one set.
    for (int i = 0, n = static_cast<int>(std::count(names.begin(), names.end(), '\n')); i < n && !found; ++i)
        found = SetVideoCodeIndex(i) == fourcc;
    if (!found) {
        quorvid::platform::logError(kLog, std::string("codec ") + argv[1] + " is not installed");
        return 1;
    }
    SetCaptureFrameRate(fps);
    SetPlayRate(fps);
    SetIsCaptureAudio(false);
    SetIsCaptureCur(true);
    SetCapVideoRect(0, 0, width, height);
    SetFileNameFull(output.c_str());

    // Both start readings come before StartCapture, so its set-up cost counts towards cpu and
    // seconds.
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!StartCapture()) {
        quorvid::platform::logError(kLog, std::string("StartCapture failed: ") + GetCaptureLastErrorStr());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Wall time ends before StopCapture; the stop is timed on its own as stop_ms, while cpu
    // includes it.
    const auto t1 = std::chrono::steady_clock::now();
    StopCapture();
    const auto t2 = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds() - cpu0;
    // A capture error is logged, but the figures are still printed.
    if (GetCaptureLastError() != 0)
        quorvid::platform::logError(kLog, std::string("recording incomplete: ") + GetCaptureLastErrorStr());
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    std::error_code ec;
    // With the error_code overload, a missing output file gives bytes=0 instead of an exception.
    const auto bytes = std::filesystem::file_size(output, ec);
    // expected is wall time times fps; for example, 10.0 s at 30 fps gives 300.
    std::printf("codec=%s seconds=%.2f cpu=%.2f expected=%.0f bytes=%llu stop_ms=%.0f\n", argv[1], wall, cpu,
                wall * fps, static_cast<unsigned long long>(ec ? 0 : bytes),
                std::chrono::duration<double, std::milli>(t2 - t1).count());
    return 0;
}
