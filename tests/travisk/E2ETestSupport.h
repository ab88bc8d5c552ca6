#pragma once
// Helpers of the end-to-end recording tests: a painter that shows numbered
// pictures on a test X server and moves the pointer, and ffprobe/ffmpeg
// readers of the recorded files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace quorvid::test {

// One stream of `ffprobe -show_streams -count_packets`.
using ProbeStream = std::map<std::string, std::string>;
// False when ffprobe fails on the file.
bool probeStreams(const std::filesystem::path& file, std::vector<ProbeStream>* streams, std::string* error);
// "30000/1001" -> 29.97; 0 for anything else.
double parseRate(const std::string& text);

// Every frame of the first video stream as packed RGB24 rows, top-down.
struct DecodedVideo {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> frames;
    uint32_t rgb(size_t frame, int x, int y) const;
};
bool decodeVideo(const std::filesystem::path& file, int width, int height, DecodedVideo* video,
                 std::string* error);

// The test picture inside the capture rectangle (coordinates relative to the
// rectangle):
//   rows 0..kBandHeight-1: kBits blocks, each white (bit 1) or black (bit 0),
//     the number of the picture in binary, most significant bit first;
//   the grey box: uniform 0x808080, where the pointer is parked;
//   everywhere else: a gradient that differs from pixel to pixel.
inline constexpr int kBandHeight = 16;
inline constexpr int kBits = 8;
inline constexpr int kBitWidth = 16;
struct GreyBox {
    int left, top, width, height;
};
GreyBox greyBoxFor(int width, int height);
// The gradient colour (0xRRGGBB) at (x, y) of the rectangle.
uint32_t gradientColour(int x, int y);

class ScreenPainter {
public:
    // Paints on `display` (":N"); the picture fills the rectangle at
    // (left, top) of size width x height; the rest of the screen is black.
    ScreenPainter(const std::string& display, int left, int top, int width, int height);
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter&) = delete;
    ScreenPainter& operator=(const ScreenPainter&) = delete;

    bool ok() const;
    int depth() const;
    // The colour the screen really holds for 0xRRGGBB (16-bit screens drop
    // low bits).
    uint32_t onScreen(uint32_t rgb) const;
    // Paints the whole picture with number 0 and parks the pointer in the
    // grey box.
    void paintStill();
    // Fills a rectangle (relative to the picture's) with 0xRRGGBB.
    void fill(int x, int y, int width, int height, uint32_t rgb);
    // Starts a thread that paints number 1, 2, ... every periodMs; with
    // movingPointer it also moves the pointer between the two parked places
    // (0 and 1) every third picture.
    void startCounting(int periodMs, bool movingPointer = false);
    void stopCounting();
    // Pointer in root coordinates.
    void movePointer(int x, int y);
    // The parked places of the pointer in the grey box, relative to the
    // rectangle; the arrow fits inside the box at both.
    int parkedPointerX(int place = 0) const;
    int parkedPointerY(int place = 0) const;

private:
    struct Impl;
    Impl* d;
};

// Reads the number of the band of a decoded frame; -1 when a block is
// neither clearly white nor clearly black.
int readBandNumber(const DecodedVideo& video, size_t frame);

} // namespace quorvid::test
