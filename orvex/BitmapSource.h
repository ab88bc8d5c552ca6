// Recording from pictures the application hands over one by one (bitmaps)
// or from a prepared file of images, through the push source.
//
// Images file ("SetOfBitmaps01.dat"), little-endian:
//   0      4      frame count
//   4      4      size n of the first record
//   8      n      a complete BMP file image (14-byte file header, bitmap info,
//                 the pixels at the file header's pixel offset)
//   ...    4 + n  further records
// Every record shares the first one's format. The file is outside input: the
// reader checks every size and offset against the file and the record before
// reading, and the whole layout once when it opens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/format/Dib.h"
#include "platform/frame/Frame.h"

namespace quorvid::orvex {

// Larger records are refused rather than allocated (a 4096 x 4096 32-bit
// picture with its headers fits).
inline constexpr std::uint32_t kMaxImageRecordBytes = 64u * 1024u * 1024u + 4096u;

class TImagesFileReader {
public:
    TImagesFileReader() = default;
    ~TImagesFileReader();
    TImagesFileReader(const TImagesFileReader&) = delete;
    TImagesFileReader& operator=(const TImagesFileReader&) = delete;

    // Opens Path and checks the whole layout: the count, every record's size
    // (within the file and the cap), every pixel offset (54 or more, within
    // its record), every record of the first one's format, and the count
    // against the records found. False with the reason in Error.
    bool Open(const std::filesystem::path& Path, std::string& Error);
    void Close();
    bool IsOpen() const { return File_ != nullptr; }
    std::int32_t FrameCount() const { return Count_; }

    // The first record's bitmap info (header, masks, colour table: the bytes
    // between the file header and the pixels) and the bytes of one picture.
    const std::vector<std::uint8_t>& BitmapInfo() const { return Info_; }
    const platform::BitmapInfoHeader& Header() const { return Header_; }
    std::uint32_t SampleSize() const { return SampleSize_; }

    enum class TRead { Frame, End, Error };
    // Copies the next record's pixels (SampleSize bytes, or Length when
    // smaller) into Dest. End after the last record; Error with the reason.
    TRead ReadNext(std::uint8_t* Dest, std::size_t Length, std::string& Error);
    // Back to the first record.
    void Rewind();

private:
    std::FILE* File_ = nullptr;
    std::uint64_t FileSize_ = 0;
    std::uint64_t Next_ = 8; // offset of the next record's size
    std::int32_t Count_ = 0;
    std::vector<std::uint8_t> Info_;
    platform::BitmapInfoHeader Header_;
    std::uint32_t SampleSize_ = 0;
    std::vector<std::uint8_t> Record_;
};

// The bytes of one picture a bitmap header describes: its image size, or,
// when that is 0 (legal for uncompressed bitmaps), rows x padded stride.
std::uint32_t ImageSizeOf(const platform::BitmapInfoHeader& Header);

// Writes the images file Target from the BMP and JPEG pictures of Folder, in
// SortedBy order (a TFileSort: time or name, ascending or descending), each
// as a 24-bit bottom-up BMP image at the first picture's size (others are
// scaled to it). Written atomically: Target is replaced only when the whole
// file is written. Pictures that cannot be read are skipped and named in
// Skipped. False, with the reason, when nothing usable is found or the write
// fails.
bool WriteImagesFile(const std::filesystem::path& Folder, int SortedBy, const std::filesystem::path& Target,
                     std::string& Error, int* Written = nullptr, std::vector<std::string>* Skipped = nullptr);

// The format a recording from bitmaps takes from its first bitmap: 24 or 32
// bits, bottom-up rows. Valid is false (with the reason) for anything else.
struct TRecordingFromBitmap {
    bool Valid = false;
    platform::BitmapInfoHeader Header;
    std::uint32_t SampleSize = 0;
    std::string Why; // when not valid
};
TRecordingFromBitmap BitmapFormatOf(const platform::Frame* Bitmap);
// Copies Bitmap's rows bottom-up into Dest when it has Format's size and
// depth; false (nothing copied) otherwise.
bool CopyBitmapRows(const platform::Frame& Bitmap, const TRecordingFromBitmap& Format, std::uint8_t* Dest,
                    std::size_t Length);

} // namespace quorvid::orvex
