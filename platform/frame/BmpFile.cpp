/*
 * Converts frames to and from the bytes of a BMP file and moves those bytes to and from disk.
 * encodeBmp builds the whole file in memory from bitmapInfoHeaderOf and colorTableToWrite, and
 * writeBmpFile hands the result to writeFileAtomically. readBmpFile loads a whole file and passes
 * it to decodeBmp, which checks offsets and sizes against the buffer before it allocates a frame
 * and copies the pixels in one block. Multi-byte fields are little-endian, read with get16/get32
 * and written with put16/put32, and both directions cap the size at kMaxBmpBytes.
 */
#include "platform/frame/BmpFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace quorvid::platform {

namespace {

constexpr std::size_t kInfoHeaderSize = 40;
// These are the red, green and blue masks of the 5-6-5, 5-5-5 and 8-8-8 layouts; the decoder
// compares BI_BITFIELDS masks with them to pick a pixel format, and the encoder writes the 5-6-5
// set.
constexpr std::uint32_t kMask565[3] = {0xF800, 0x07E0, 0x001F};
constexpr std::uint32_t kMask555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr std::uint32_t kMask888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
// Files this large are refused before anything is allocated.
constexpr std::int64_t kMaxBmpBytes = std::int64_t{1} << 31;

// It always returns false, so callers can write return fail(...).
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Stores v least significant byte first; out must already be long enough to hold the bytes at at.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    return get16(p) | (get16(p + 2) << 16);
}

// A table is kept to at most 256 entries, as many as an 8-bit index can address; a frame with no
// table gets a 256-step grey ramp, so index i shows as grey level i.
std::vector<ColorQuad> colorTableToWrite(const Frame& frame)
{
    std::vector<ColorQuad> table = frame.colorTable();
    if (table.size() > 256)
        table.resize(256);
    if (table.empty()) {
        table.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            table[static_cast<std::size_t>(i)] = ColorQuad{v, v, v, 0};
        }
    }
    return table;
}

} // namespace

BitmapInfoHeader bitmapInfoHeaderOf(const Frame& frame)
{
    BitmapInfoHeader header;
    // A null frame gets the default header, with width, height and bit count 0.
    if (frame.isNull())
        return header;
    header.biWidth = frame.width();
    header.biHeight = frame.bottomUp() ? frame.height() : -frame.height();
    header.biBitCount = static_cast<std::uint16_t>(frame.bitsPerPixel());
    header.biCompression = frame.format() == PixelFormat::RGB565 ? BI_BITFIELDS : BI_RGB;
    // For example, 100 BGR24 pixels are 300 bytes, already a multiple of 4, while 101 pixels are
    // 303 bytes padded to a 304-byte stride.
    header.biSizeImage =
        static_cast<std::uint32_t>(dibStride(frame.width(), frame.bitsPerPixel()) * frame.height());
    if (frame.format() == PixelFormat::Indexed8)
        header.biClrUsed = static_cast<std::uint32_t>(colorTableToWrite(frame).size());
    return header;
}

bool encodeBmp(const Frame& frame, std::vector<std::uint8_t>& out, std::string* error)
{
    if (frame.isNull())
        return fail(error, "no picture to write");
    const int width = frame.width();
    const int height = frame.height();
    const int bits = frame.bitsPerPixel();
    const std::int64_t stride = dibStride(width, bits);
    // rowBytes is one row's pixel data without padding; the padding bytes stay 0 from the assign
    // below.
    const std::size_t rowBytes = static_cast<std::size_t>((std::int64_t{width} * bits + 7) / 8);

    std::vector<ColorQuad> table;
    std::size_t extra = 0; // bit masks or colour table after the info header
    if (frame.format() == PixelFormat::Indexed8) {
        table = colorTableToWrite(frame);
        extra = 4 * table.size();
    } else if (frame.format() == PixelFormat::RGB565) {
        extra = 12;
    }
    // The pixels start after both headers and the masks or table: at 66 for RGB565 (14 + 40 + 12),
    // and at 1078 for an 8-bit file with 256 colours (14 + 40 + 1024).
    const std::int64_t offBits = static_cast<std::int64_t>(kBmpFileHeaderSize + kInfoHeaderSize + extra);
    const std::int64_t fileSize = offBits + stride * height;
    // The size is checked in 64 bits before allocating, so a huge frame gives an error instead of
    // a giant allocation or a wrapped 32-bit size field.
    if (fileSize > kMaxBmpBytes)
        return fail(error, "the picture is too large for a BMP file");

    try {
        // The buffer is zero-filled, so the reserved file-header bytes, the info-header fields not
        // written below (resolution, important colours) and all row padding are 0.
        out.assign(static_cast<std::size_t>(fileSize), 0);
    } catch (...) {
        return fail(error, "out of memory for the BMP file");
    }
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(fileSize));
    put32(out, 10, static_cast<std::uint32_t>(offBits));

    // The width, bit count, compression, image size and colour count come from the frame's header;
    // only the height is changed.
    BitmapInfoHeader header = bitmapInfoHeaderOf(frame);
    header.biHeight = height; // a file stores its rows bottom-up
    std::size_t at = kBmpFileHeaderSize;
    put32(out, at, header.biSize);
    put32(out, at + 4, static_cast<std::uint32_t>(header.biWidth));
    put32(out, at + 8, static_cast<std::uint32_t>(header.biHeight));
    put16(out, at + 12, header.biPlanes);
    put16(out, at + 14, header.biBitCount);
    put32(out, at + 16, header.biCompression);
    put32(out, at + 20, header.biSizeImage);
    put32(out, at + 32, header.biClrUsed);
    at += kInfoHeaderSize;
    if (frame.format() == PixelFormat::RGB565) {
        for (std::uint32_t mask : kMask565) {
            put32(out, at, mask);
            at += 4;
        }
    }
    // Each entry is written blue, green, red with the fourth byte left 0; for formats other than
    // Indexed8 the table is empty and nothing is written.
    for (const ColorQuad& q : table) {
        out[at] = q.blue;
        out[at + 1] = q.green;
        out[at + 2] = q.red;
        at += 4;
    }

    for (int row = 0; row < height; ++row) {
        // File row 0 is the bottom row of the picture.
        const std::uint8_t* src = frame.scanLine(height - 1 - row);
        std::uint8_t* dst = out.data() + offBits + stride * row;
        std::memcpy(dst, src, rowBytes);
        // The fourth byte of a BGRA32 pixel is reserved in a BI_RGB file, so whatever the frame
        // holds there is cleared.
        if (frame.format() == PixelFormat::BGRA32) {
            for (int x = 0; x < width; ++x)
                dst[4 * x + 3] = 0;
        }
    }
    return true;
}

bool writeBmpFile(const Frame& frame, const std::filesystem::path& path, ExistingFile existing,
                  std::string* error)
{
    std::vector<std::uint8_t> bytes;
    if (!encodeBmp(frame, bytes, error))
        return false;
    return writeFileAtomically(path, bytes.data(), bytes.size(), existing, error);
}

bool decodeBmp(const std::uint8_t* data, std::size_t size, Frame& out, std::string* error)
{
    // out is reset first, so every failure leaves it a null frame.
    out = Frame();
    // 30 bytes are enough for the signature, the pixel offset and the info header size; the size
    // check below then makes sure the whole 40-byte info header is present before its fields are
    // read.
    if (data == nullptr || size < kBmpFileHeaderSize + 16)
        return fail(error, "not a BMP file: too short");
    if (data[0] != 'B' || data[1] != 'M')
        return fail(error, "not a BMP file: no BM signature");
    const std::uint32_t offBits = get32(data + 10);
    const std::uint8_t* info = data + kBmpFileHeaderSize;
    const std::uint32_t infoSize = get32(info);
    if (infoSize < kInfoHeaderSize || infoSize > size - kBmpFileHeaderSize)
        return fail(error, infoSize == 12 ? "OS/2 bitmap headers are not supported" : "damaged BMP header");

    const auto width = static_cast<std::int32_t>(get32(info + 4));
    const auto rawHeight = static_cast<std::int32_t>(get32(info + 8));
    const std::uint32_t planes = get16(info + 12);
    const std::uint32_t bits = get16(info + 14);
    const std::uint32_t compression = get32(info + 16);
    std::uint32_t colorsUsed = get32(info + 32);
    // A height of INT_MIN is refused because its negation would overflow.
    if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<std::int32_t>::min() || planes != 1)
        return fail(error, "damaged BMP header: bad size");
    const bool bottomUp = rawHeight > 0;
    const std::int32_t height = bottomUp ? rawHeight : -rawHeight;

    // Bit masks follow a 40-byte header; larger headers hold them inside.
    std::uint32_t masks[3] = {0, 0, 0};
    const std::size_t afterHeader = kBmpFileHeaderSize + infoSize;
    std::size_t tableAt = afterHeader;
    if (compression == BI_BITFIELDS) {
        // A header of 52 bytes or more holds the masks at its offset 40; a shorter one is followed
        // by them, and the colour table then starts 12 bytes later.
        const std::size_t masksAt = infoSize >= 52 ? kBmpFileHeaderSize + 40 : afterHeader;
        if (masksAt + 12 > size)
            return fail(error, "damaged BMP header: bit masks missing");
        for (int i = 0; i < 3; ++i)
            masks[i] = get32(data + masksAt + 4 * static_cast<std::size_t>(i));
        if (infoSize < 52)
            tableAt += 12;
    } else if (compression != BI_RGB) {
        return fail(error, "compressed BMP files are not supported");
    }

    PixelFormat format = PixelFormat::Invalid;
    auto masksAre = [&](const std::uint32_t(&m)[3]) {
        return masks[0] == m[0] && masks[1] == m[1] && masks[2] == m[2];
    };
    // Only layouts a PixelFormat holds as stored are accepted: 16-bit BI_RGB means 5-5-5,
    // BI_BITFIELDS counts only with exactly the masks above, and 8 and 24 bits only as BI_RGB;
    // 1-bit, 4-bit and any other depth stay Invalid.
    switch (bits) {
    case 8:
        if (compression == BI_RGB)
            format = PixelFormat::Indexed8;
        break;
    case 16:
        if (compression == BI_RGB || masksAre(kMask555))
            format = PixelFormat::RGB555;
        else if (masksAre(kMask565))
            format = PixelFormat::RGB565;
        break;
    case 24:
        if (compression == BI_RGB)
            format = PixelFormat::BGR24;
        break;
    case 32:
        if (compression == BI_RGB || masksAre(kMask888))
            format = PixelFormat::BGRA32;
        break;
    default:
        break;
    }
    if (format == PixelFormat::Invalid)
        return fail(error, "unsupported BMP layout: " + std::to_string(bits) + " bits, compression " +
                               std::to_string(compression));

    const std::int64_t stride = dibStride(width, bits);
    const std::int64_t pixelBytes = stride * height;
    // The stride must fit Frame's int stride, and the pixel data is held to the same limit the
    // encoder uses.
    if (pixelBytes > kMaxBmpBytes || stride > std::numeric_limits<int>::max())
        return fail(error, "the BMP picture is too large");
    // The sum is done in 64 bits, so a large offset cannot wrap; it also requires the last row's
    // padding to be present.
    if (std::int64_t{offBits} + pixelBytes > static_cast<std::int64_t>(size))
        return fail(error, "the BMP file is truncated");

    std::vector<ColorQuad> table;
    if (format == PixelFormat::Indexed8) {
        // A count of 0, which means a full table, or one above 256 is read as 256 entries.
        if (colorsUsed == 0 || colorsUsed > 256)
            colorsUsed = 256;
        // The table must end at or before the pixels; since offBits plus the pixels fit in size,
        // every entry then lies inside the buffer.
        if (tableAt + 4 * std::size_t{colorsUsed} > offBits)
            return fail(error, "damaged BMP file: the colour table overlaps the pixels");
        table.resize(colorsUsed);
        for (std::uint32_t i = 0; i < colorsUsed; ++i) {
            const std::uint8_t* q = data + tableAt + 4 * std::size_t{i};
            // The first three bytes of each entry are kept and the reserved fourth is stored as 0.
            table[i] = ColorQuad{q[0], q[1], q[2], 0};
        }
    }

    // The frame gets the file's own stride and row order, so one memcpy copies all pixels and
    // frame row 0 is file row 0.
    Frame frame = Frame::allocate(width, height, format, bottomUp, static_cast<int>(stride));
    if (frame.isNull())
        return fail(error, "the BMP picture is too large");
    std::memcpy(frame.data(), data + offBits, static_cast<std::size_t>(pixelBytes));
    frame.colorTable() = std::move(table);
    out = std::move(frame);
    return true;
}

bool readBmpFile(const std::filesystem::path& path, Frame& out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // The limit leaves 64 KiB above the largest pixel data for headers and the colour table; a
    // failed tellg gives a negative length and is refused.
    if (length < 0 || length > kMaxBmpBytes + 65536)
        return fail(error, "cannot read " + path.string() + ": not a plausible BMP file size");
    in.seekg(0);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (...) {
        return fail(error, "out of memory for " + path.string());
    }
    // The whole file is read into memory and decoded from there.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), length))
        return fail(error, "cannot read " + path.string());
    return decodeBmp(bytes.data(), bytes.size(), out, error);
}

} // namespace quorvid::platform
