#pragma once
// Small picture files for the browser's tests, written under raw-byte paths:
// real JPEG and BMP pictures and the broken ones a folder may hold.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace quorvid::test {

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string encodePicture(int width, int height, const char* format,
                                 QImage::Format pixels = QImage::Format_RGB32,
                                 QColor colour = QColor(40, 120, 200))
{
    QImage image(width, height, pixels);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline void writeJpeg(const std::filesystem::path& file, int width = 160, int height = 120)
{
    writeBytes(file, encodePicture(width, height, "JPG"));
}

// A BMP header that promises width x height pixels of 24 bits and holds none.
inline std::string hugeBmpHeader(std::int32_t width, std::int32_t height)
{
    std::string b(54, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    return b;
}

// A real JPEG whose frame header claims width x height pixels.
inline std::string jpegClaiming(int width, int height)
{
    std::string bytes = encodePicture(64, 48, "JPG");
    const std::size_t sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos || sof + 9 > bytes.size())
        return {};
    bytes[sof + 5] = static_cast<char>((height >> 8) & 0xFF);
    bytes[sof + 6] = static_cast<char>(height & 0xFF);
    bytes[sof + 7] = static_cast<char>((width >> 8) & 0xFF);
    bytes[sof + 8] = static_cast<char>(width & 0xFF);
    return bytes;
}

} // namespace quorvid::test
