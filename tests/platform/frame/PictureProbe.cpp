/*
 * Lets tests check pictures against ffmpeg. It runs ffprobe and ffmpeg as child processes, parses
 * their stream fields and decoded pixels, and turns a Frame into the same packed 0xRRGGBB list.
 * Those lists can then be compared directly or scored by PSNR. testPicture and smoothPicture build
 * deterministic frames in any format, the first with sharp colour bars, the second with gentle
 * gradients.
 */
#include "tests/platform/frame/PictureProbe.h"

#include "platform/shell/ChildProcess.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quorvid::test {

using platform::Frame;
using platform::PixelFormat;

namespace {

// Looks the program up on the search path and puts its full path first in the arguments. If the
// program is not found, a default RunResult is returned and nothing runs.
platform::RunResult run(const std::string& program, std::vector<std::string> args)
{
    const auto path = platform::findExecutable(program);
    if (!path)
        return {};
    args.insert(args.begin(), path->string());
    platform::RunOptions options;
    // Allows 1 << 28 bytes (256 MiB) of captured output, enough for raw decoded frames.
    options.maxCapture = std::size_t{1} << 28;
    return platform::runProgram(args, options);
}

} // namespace

bool haveFfmpeg()
{
    // A function-local static, so the two version checks run once and every later call reuses the
    // answer.
    static const bool available =
        run("ffprobe", {"-version"}).succeeded() && run("ffmpeg", {"-version"}).succeeded();
    return available;
}

std::map<std::string, std::string> probePicture(const std::string& path)
{
    std::map<std::string, std::string> fields;
    const auto r =
        run("ffprobe", {"-v", "error", "-show_streams", "-select_streams", "v:0", "-of", "flat", path});
    if (!r.succeeded())
        return fields;
    std::istringstream in(r.output);
    std::string line;
    const std::string prefix = "streams.stream.0.";
    while (std::getline(in, line)) {
        // Only fields of the first video stream are kept; ffprobe's flat output writes them as
        // streams.stream.0.key=value.
        if (line.rfind(prefix, 0) != 0)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        // Flat output quotes string values, so the quotes are dropped and a value compares as
        // plain text, e.g. "bmp" becomes bmp.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        fields[line.substr(prefix.size(), eq - prefix.size())] = value;
    }
    return fields;
}

std::vector<uint32_t> decodePictureRgb(const std::string& path, int width, int height)
{
    const auto r = run(
        "ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-frames:v", "1", "-"});
    std::vector<uint32_t> pixels;
    // Output of any length other than width * height * 3 bytes gives an empty list, which then
    // fails to equal the expected pixels.
    if (!r.succeeded() || r.output.size() != static_cast<size_t>(width) * height * 3)
        return pixels;
    pixels.reserve(static_cast<size_t>(width) * height);
    const auto* p = reinterpret_cast<const uint8_t*>(r.output.data());
    // Each rgb24 triplet packs into 0xRRGGBB, the same form as pixelRgb, with the top row first as
    // ffmpeg writes raw video.
    for (size_t i = 0; i < r.output.size(); i += 3)
        pixels.push_back((uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2]);
    return pixels;
}

std::vector<uint32_t> frameRgb(const Frame& frame)
{
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(frame.width()) * frame.height());
    // Rows are walked by picture coordinate, top first, so the list does not depend on bottom-up
    // storage.
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            pixels.push_back(frame.pixelRgb(x, y));
    return pixels;
}

Frame testPicture(int width, int height, PixelFormat format, bool bottomUp)
{
    Frame frame = Frame::allocate(width, height, format, bottomUp);
    if (format == PixelFormat::Indexed8) {
        frame.colorTable().resize(256);
        // Each entry's green value is 255 - i, which differs for every entry. So all 256 colours
        // are distinct, and setPixelRgb below finds the exact entry.
        for (int i = 0; i < 256; ++i)
            frame.colorTable()[static_cast<size_t>(i)] =
                platform::ColorQuad{uint8_t(i * 3), uint8_t(255 - i), uint8_t((i * 7) & 0xFF), 0};
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t rgb;
            if (format == PixelFormat::Indexed8) {
                const auto& q = frame.colorTable()[static_cast<size_t>((x * 5 + y * 11) & 0xFF)];
                rgb = (uint32_t{q.red} << 16) | (uint32_t{q.green} << 8) | q.blue;
            } else if (x < width / 8) {
                // A column of saturated bars, one colour per eighth of the height.
                static const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                                 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
                // For example, with height 21, row 20 gives 160 / 21 = 7, the last bar.
                rgb = bars[std::min(7, y * 8 / height)];
            } else {
                // max(1, width - 1) keeps a one-pixel-wide picture from dividing by zero.
                // Otherwise x = width - 1 reaches 255.
                const uint32_t r = static_cast<uint32_t>(x * 255 / std::max(1, width - 1));
                const uint32_t g = static_cast<uint32_t>(y * 255 / std::max(1, height - 1));
                const uint32_t b = static_cast<uint32_t>(((x + y) * 4) & 0xFF);
                rgb = (r << 16) | (g << 8) | b;
            }
            frame.setPixelRgb(x, y, rgb);
        }
    return frame;
}

Frame smoothPicture(int width, int height, PixelFormat format, bool bottomUp)
{
    Frame frame = Frame::allocate(width, height, format, bottomUp);
    if (format == PixelFormat::Indexed8) {
        frame.colorTable().resize(256);
        for (int i = 0; i < 256; ++i)
            frame.colorTable()[static_cast<size_t>(i)] =
                platform::ColorQuad{uint8_t(i / 2), uint8_t(255 - i), uint8_t(i), 0};
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t r = static_cast<uint32_t>(x * 255 / std::max(1, width - 1));
            const uint32_t g = static_cast<uint32_t>(y * 255 / std::max(1, height - 1));
            const uint32_t b = static_cast<uint32_t>(64 + (x + y) * 128 / std::max(1, width + height));
            if (format == PixelFormat::Indexed8) {
                // Neighbouring indices hold neighbouring colours.
                const int index =
                    std::min(255, (x * 128 / std::max(1, width) + y * 127 / std::max(1, height)));
                // Indices are stored directly rather than through setPixelRgb, so no
                // nearest-colour search can pick another entry. The largest index is 127 + 126 =
                // 253.
                frame.scanLine(y)[x] = static_cast<uint8_t>(index);
            } else {
                frame.setPixelRgb(x, y, (r << 16) | (g << 8) | b);
            }
        }
    return frame;
}

double psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    // Lists of different lengths, or empty lists, score 0.
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
            sum += d * d;
        }
    // This is the mean squared error over the three channels of every pixel.
    const double mse = sum / (3.0 * double(a.size()));
    // Identical lists score 100 instead of infinity, and a mean error of 1 gives 10 *
    // log10(65025), about 48.1.
    if (mse == 0)
        return 100;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace quorvid::test
