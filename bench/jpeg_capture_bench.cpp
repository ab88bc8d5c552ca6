// Captures frames to JPEG files as the capture component does (the capture
// copy, an automatic reserved name, the encode and the atomic write) and
// prints one line of figures:
//   width=<w> height=<h> quality=<q> frames=<n> cpu_ms_per_frame=<x> bytes_per_frame=<n>
// Usage: jpeg_capture_bench <raw BGRx frames file> <width> <height> <quality> <frames> <output folder>
// The raw file holds one or more top-down BGRx frames (as gst-launch-1.0's
// filesink writes them); they are used in turn.

#include "orvex/frames/FrameCapture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The counter the synchronisation manager keeps, reduced to what a run needs.
class Counter : public quorvid::orvex::TSequenceSource {
public:
    bool Reserve(const std::filesystem::path& Folder, const std::string& Prefix, const std::string& Extension,
                 quorvid::orvex::TSequenceReservation& Out, std::string& Error) override
    {
        char Digits[16];
        std::snprintf(Digits, sizeof Digits, "%06d", ++Next);
        Out.Number = Next;
        Out.File = Folder / (Prefix + Digits + "." + Extension);
        std::ofstream Placeholder(Out.File, std::ios::binary);
        if (!Placeholder)
            Error = "cannot create " + Out.File.string();
        return static_cast<bool>(Placeholder);
    }
    void GiveBack(const quorvid::orvex::TSequenceReservation&) override {}

private:
    int Next = 0;
};

} // namespace

int main(int argc, char** argv)
{
    using namespace quorvid;
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <raw BGRx file> <width> <height> <quality> <frames> <output folder>\n",
                     argv[0]);
        return 2;
    }
    const int Width = std::atoi(argv[2]);
    const int Height = std::atoi(argv[3]);
    const int Quality = std::atoi(argv[4]);
    const int Frames = std::atoi(argv[5]);
    const std::filesystem::path Output = argv[6];

    std::ifstream In(argv[1], std::ios::binary | std::ios::ate);
    std::vector<uint8_t> Raw(In ? static_cast<size_t>(In.tellg()) : 0);
    In.seekg(0);
    In.read(reinterpret_cast<char*>(Raw.data()), static_cast<std::streamsize>(Raw.size()));
    const size_t FrameBytes = static_cast<size_t>(Width) * Height * 4;
    if (Width <= 0 || Height <= 0 || Frames <= 0 || Raw.size() < FrameBytes) {
        std::fprintf(stderr, "no %dx%d BGRx frame in %s\n", Width, Height, argv[1]);
        return 1;
    }
    const size_t Available = Raw.size() / FrameBytes;

    Counter Sequence;
    orvex::TAutoFileNameSettings Names;
    Names.Mode = orvex::fn_Sequential;
    Names.Folder = Output;
    Names.Prefix = "shot";
    Names.Sequence = &Sequence;
    orvex::TJpegCaptureSettings Jpeg;
    Jpeg.Quality = Quality;

    uintmax_t Bytes = 0;
    int Failures = 0;
    // The capture copy, kept between captures as the engine keeps it.
    platform::Frame Copy;
    const double Start = cpuSeconds();
    for (int N = 0; N < Frames; ++N) {
        const platform::Frame Stream =
            platform::Frame::wrap(Raw.data() + (static_cast<size_t>(N) % Available) * FrameBytes, Width,
                                  Height, platform::PixelFormat::BGRA32, Width * 4, false);
        orvex::MakeCaptureCopyInto(Stream, 100, {}, Copy);
        const orvex::TCaptureSaveResult Saved =
            orvex::SaveFrameCapture(Copy, orvex::fc_JpegFile, std::string(), Names, Jpeg, {});
        if (!Saved.Success)
            ++Failures;
    }
    const double Cpu = cpuSeconds() - Start;
    for (const auto& Entry : std::filesystem::directory_iterator(Output))
        Bytes += Entry.file_size();
    std::printf(
        "width=%d height=%d quality=%d frames=%d cpu_ms_per_frame=%.3f bytes_per_frame=%ju failures=%d\n",
        Width, Height, Quality, Frames, Cpu * 1000.0 / Frames, Bytes / static_cast<uintmax_t>(Frames),
        Failures);
    return Failures == 0 ? 0 : 1;
}
