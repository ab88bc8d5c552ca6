/*
 * Helpers for the end-to-end tests: ffprobe and ffmpeg run through runProgram, and their output is
 * parsed into per-stream key maps or split into raw RGB frames. ScreenPainter draws known content
 * on the root window of an X display: a smooth gradient, a grey box where the pointer is parked,
 * and a band of kBits black and white cells holding a number. startCounting repaints that band
 * with a rising number on its own thread and display connection. readBandNumber reads the number
 * back from a decoded frame, so a test can tell which painted picture each recorded frame caught.
 */
#include "tests/travisk/E2ETestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace quorvid::test {

// Each "[STREAM]" line opens a new map and later key=value lines fill it, split at the first '='
// so values may themselves contain one; lines before the first stream and closing lines without
// '=' are skipped. On failure the list is left as it was.
bool probeStreams(const std::filesystem::path& file, std::vector<ProbeStream>* streams, std::string* error)
{
    const ProgramResult probe =
        runProgram({"ffprobe", "-v", "error", "-count_packets", "-show_streams", file.string()});
    if (probe.exitCode != 0) {
        *error = "ffprobe failed (" + std::to_string(probe.exitCode) + ") on " + file.string();
        return false;
    }
    streams->clear();
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]") {
            streams->emplace_back();
        } else if (!streams->empty() && line.find('=') != std::string::npos) {
            const size_t eq = line.find('=');
            streams->back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return true;
}

// "10/1" gives 10 and "30000/1001" about 29.97; a zero denominator such as "0/0" gives 0, and text
// without a slash is read as a plain number.
double parseRate(const std::string& text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return std::atof(text.c_str());
    const double den = std::atof(text.c_str() + slash + 1);
    return den > 0 ? std::atof(text.substr(0, slash).c_str()) / den : 0.0;
}

// Packs the rgb24 pixel as 0xRRGGBB; the frame index is checked by at(), x and y are not.
uint32_t DecodedVideo::rgb(size_t frame, int x, int y) const
{
    const uint8_t* p = frames.at(frame).data() + (static_cast<size_t>(y) * width + x) * 3;
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

// Raw output carries no size, so width and height must be the file's picture size; only
// divisibility is checked. At 160 by 120 a frame is 57600 bytes, and 1900800 bytes split into 33
// frames.
bool decodeVideo(const std::filesystem::path& file, int width, int height, DecodedVideo* video,
                 std::string* error)
{
    const ProgramResult decoded = runProgram({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0",
                                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const std::string& out = decoded.out;
    if (decoded.exitCode != 0) {
        *error = "ffmpeg could not decode " + file.string();
        return false;
    }
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    if (frameBytes == 0 || out.size() % frameBytes != 0) {
        *error = "decoded size " + std::to_string(out.size()) + " is not a whole number of frames";
        return false;
    }
    video->width = width;
    video->height = height;
    video->frames.clear();
    for (size_t at = 0; at < out.size(); at += frameBytes)
        video->frames.emplace_back(out.begin() + static_cast<ptrdiff_t>(at),
                                   out.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    return true;
}

// For a 160 by 120 area the box starts at (80, 60) and is 40 by 30.
GreyBox greyBoxFor(int width, int height)
{
    return GreyBox{width / 2, height / 2, width / 4, height / 4};
}

namespace {
// 0..255..0 and again: smooth, so lossy codecs are measured on a picture
// like a desktop's rather than on artificial edges.
uint32_t triangle(int value)
{
    // Period 510: 100 gives 100, 300 gives 209, 510 starts again at 0.
    const int v = value % 510;
    return static_cast<uint32_t>(v < 256 ? v : 509 - v);
}
} // namespace

uint32_t gradientColour(int x, int y)
{
    // Red follows x, green follows y and blue follows x + y, each at its own slope.
    return (triangle(x * 3) << 16) | (triangle(y * 4) << 8) | triangle((x + y) * 2);
}

namespace {

// The X pixel value of a colour on a true-colour visual.
unsigned long pixelOf(const Visual* visual, uint32_t rgb)
{
    // Finds the mask's lowest set bit and the length of its run, then keeps that many top bits of
    // the 8-bit value: for a green mask of 0x7E0, 0xFF becomes 0x3F shifted by 5, which is 0x7E0.
    auto place = [](unsigned long mask, uint32_t value8) -> unsigned long {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        int bits = 0;
        while (((mask >> (shift + bits)) & 1) != 0)
            ++bits;
        return (static_cast<unsigned long>(value8 >> (8 - bits)) << shift) & mask;
    };
    return place(visual->red_mask, (rgb >> 16) & 0xFF) | place(visual->green_mask, (rgb >> 8) & 0xFF) |
           place(visual->blue_mask, rgb & 0xFF);
}

} // namespace

// The display here serves the owning thread; the counter thread opens its own connection from
// displayName and reads the area fields, and the atomic stop flag is how it is told to end.
struct ScreenPainter::Impl {
    std::string displayName;
    Display* display = nullptr;
    int left, top, width, height;
    std::thread counter;
    std::atomic<bool> stop{false};

    // Cell 0 holds the most significant bit, white for 1 and black for 0, along the top left of
    // the area; XSync makes the band reach the server before returning.
    void paintBand(Display* dpy, int number)
    {
        const int screen = DefaultScreen(dpy);
        const Window root = RootWindow(dpy, screen);
        const Visual* visual = DefaultVisual(dpy, screen);
        GC gc = XCreateGC(dpy, root, 0, nullptr);
        for (int bit = 0; bit < kBits; ++bit) {
            const bool on = ((number >> (kBits - 1 - bit)) & 1) != 0;
            XSetForeground(dpy, gc, pixelOf(visual, on ? 0xFFFFFF : 0x000000));
            XFillRectangle(dpy, root, gc, left + bit * kBitWidth, top, kBitWidth, kBandHeight);
        }
        XFreeGC(dpy, gc);
        XSync(dpy, False);
    }
};

// Opening the display can fail; ok() reports that, and the other methods use the display
// unchecked.
ScreenPainter::ScreenPainter(const std::string& display, int left, int top, int width, int height)
    : d(new Impl)
{
    d->displayName = display;
    d->display = XOpenDisplay(display.c_str());
    d->left = left;
    d->top = top;
    d->width = width;
    d->height = height;
}

// The counter thread reads this object, so it is joined before the display is closed and Impl
// deleted.
ScreenPainter::~ScreenPainter()
{
    stopCounting();
    if (d->display)
        XCloseDisplay(d->display);
    delete d;
}

bool ScreenPainter::ok() const
{
    return d->display != nullptr;
}

int ScreenPainter::depth() const
{
    return DefaultDepth(d->display, DefaultScreen(d->display));
}

// At depth 16 the screen keeps 5, 6 and 5 bits, so 0x7F7F7F reads back as 0x787C78 while 0x808080
// is unchanged.
uint32_t ScreenPainter::onScreen(uint32_t rgb) const
{
    if (depth() != 16)
        return rgb;
    const uint32_t r = (rgb >> 16) & 0xF8, g = (rgb >> 8) & 0xFC, b = rgb & 0xF8;
    return (r << 16) | (g << 8) | b;
}

// Blacks out the whole screen, then draws gradient, grey box and band 0 in that order, so the band
// covers the top left of the gradient and the pointer rests inside the box.
void ScreenPainter::paintStill()
{
    Display* dpy = d->display;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    Visual* visual = DefaultVisual(dpy, screen);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XSetForeground(dpy, gc, pixelOf(visual, 0));
    XFillRectangle(dpy, root, gc, 0, 0, static_cast<unsigned>(DisplayWidth(dpy, screen)),
                   static_cast<unsigned>(DisplayHeight(dpy, screen)));
    XImage* image = XCreateImage(dpy, visual, static_cast<unsigned>(depth()), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(d->width), static_cast<unsigned>(d->height), 32, 0);
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line) * d->height, 1));
    for (int y = 0; y < d->height; ++y)
        for (int x = 0; x < d->width; ++x)
            XPutPixel(image, x, y, pixelOf(visual, gradientColour(x, y)));
    XPutImage(dpy, root, gc, image, 0, 0, d->left, d->top, static_cast<unsigned>(d->width),
              static_cast<unsigned>(d->height));
    XDestroyImage(image);
    const GreyBox box = greyBoxFor(d->width, d->height);
    XSetForeground(dpy, gc, pixelOf(visual, 0x808080));
    XFillRectangle(dpy, root, gc, d->left + box.left, d->top + box.top, static_cast<unsigned>(box.width),
                   static_cast<unsigned>(box.height));
    XFreeGC(dpy, gc);
    d->paintBand(dpy, 0);
    movePointer(d->left + parkedPointerX(), d->top + parkedPointerY());
}

// Coordinates are relative to the area's top left.
void ScreenPainter::fill(int x, int y, int width, int height, uint32_t rgb)
{
    Display* dpy = d->display;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XSetForeground(dpy, gc, pixelOf(DefaultVisual(dpy, screen), rgb));
    XFillRectangle(dpy, root, gc, d->left + x, d->top + y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XFreeGC(dpy, gc);
    XSync(dpy, False);
}

// Numbers start at 1 because the still picture shows 0, and wrap at 2 to the power kBits.
// Deadlines are added up rather than measured from each wake, so late wakes do not drift the
// period. A display that fails to open ends the thread without painting.
void ScreenPainter::startCounting(int periodMs, bool movingPointer)
{
    stopCounting();
    d->stop = false;
    d->counter = std::thread([this, periodMs, movingPointer] {
        Display* dpy = XOpenDisplay(d->displayName.c_str());
        if (!dpy)
            return;
        auto next = std::chrono::steady_clock::now();
        for (int number = 1; !d->stop; ++number) {
            d->paintBand(dpy, number % (1 << kBits));
            if (movingPointer && number % 3 == 0) {
                // Every third picture, so that grabs at any rate see both places.
                const int place = (number / 3) % 2;
                XTestFakeMotionEvent(dpy, DefaultScreen(dpy), d->left + parkedPointerX(place),
                                     d->top + parkedPointerY(place), CurrentTime);
                XSync(dpy, False);
            }
            next += std::chrono::milliseconds(periodMs);
            std::this_thread::sleep_until(next);
        }
        XCloseDisplay(dpy);
    });
}

// With no thread running this only sets the flag; startCounting clears it again.
void ScreenPainter::stopCounting()
{
    d->stop = true;
    if (d->counter.joinable())
        d->counter.join();
}

void ScreenPainter::movePointer(int x, int y)
{
    XTestFakeMotionEvent(d->display, DefaultScreen(d->display), x, y, CurrentTime);
    XSync(d->display, False);
}

// In a 160 by 120 area place 0 parks at (93, 70) and the other place at (105, 75), both inside the
// grey box.
int ScreenPainter::parkedPointerX(int place) const
{
    const GreyBox box = greyBoxFor(d->width, d->height);
    return box.left + (place == 0 ? box.width / 3 : box.width * 5 / 8);
}

int ScreenPainter::parkedPointerY(int place) const
{
    const GreyBox box = greyBoxFor(d->width, d->height);
    return box.top + (place == 0 ? box.height / 3 : box.height / 2);
}

// Reads each cell's 5 by 5 patch around its centre in frame coordinates, most significant bit
// first as paintBand wrote it. A mean grey above 190 counts as 1 and below 65 as 0; anything
// between returns -1, for example a frame grabbed while the band was being repainted.
int readBandNumber(const DecodedVideo& video, size_t frame)
{
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        int sum = 0;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const uint32_t c =
                    video.rgb(frame, bit * kBitWidth + kBitWidth / 2 + dx, kBandHeight / 2 + dy);
                sum += static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
            }
        }
        const int mean = sum / 25;
        if (mean > 190)
            number = number * 2 + 1;
        else if (mean < 65)
            number = number * 2;
        else
            return -1;
    }
    return number;
}

} // namespace quorvid::test
