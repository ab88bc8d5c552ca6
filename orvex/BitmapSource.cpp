// Recording from bitmaps and images: the images file's reader and writer,
// the bitmap format, and the push source's callbacks with the engine's
// CreatePushSource.

#include "orvex/BitmapSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include "orvex/FramePipeline.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/filters/FilterLoader.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Startup.h"
#include "platform/frame/BmpFile.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/log/Log.h"
#include "platform/media/HandOver.h"

namespace quorvid::orvex {

namespace {

// Log category for the warnings and errors this file writes, such as a picture left out of a file
// of images or a bitmap that ends a recording.
const platform::LogCategory kLog("orvex.bitmaps");

// Size of a BMP file header, which comes before the info header in each record.
constexpr std::uint32_t kFileHeaderSize = 14;
// Smallest place a record's pixels may start: a file header plus a 40-byte info header. Open and
// ReadNext refuse smaller records and pixel offsets below this.
constexpr std::uint32_t kMinPixelOffset = kFileHeaderSize + 40;

// Reads a little-endian 32-bit value whatever the host's byte order; for example, bytes 0x10, 0,
// 0, 0 give 16.
std::uint32_t ReadLE32(const std::uint8_t* P)
{
    return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 |
           std::uint32_t(P[3]) << 24;
}

// Appends Value as four little-endian bytes, lowest first, so ReadLE32 reads back the same number.
void PutLE32(std::vector<std::uint8_t>& Out, std::uint32_t Value)
{
    for (int I = 0; I < 4; ++I)
        Out.push_back(std::uint8_t(Value >> (8 * I)));
}

// Seeks and then reads, and returns true only when both succeed and all Size bytes arrive; a short
// read at the end of the file counts as a failure.
bool ReadAt(std::FILE* File, std::uint64_t Offset, void* Dest, std::size_t Size)
{
    return fseeko(File, off_t(Offset), SEEK_SET) == 0 && std::fread(Dest, 1, Size, File) == Size;
}

} // namespace

// --- the images file -------------------------------------------------------------------

std::uint32_t ImageSizeOf(const platform::BitmapInfoHeader& Header)
{
    // A nonzero image size in the header is used as it stands, even if it differs from the one
    // computed from the dimensions.
    if (Header.biSizeImage != 0)
        return Header.biSizeImage;
    // The sign of the height only gives the row order, so its absolute value is the row count.
    const std::int64_t Rows = std::abs(std::int64_t(Header.biHeight));
    const std::int64_t Size = platform::dibStride(Header.biWidth, Header.biBitCount) * Rows;
    // Zero means unusable: the product is zero or negative, or too large for 32 bits. For example,
    // a stride of 12 and a height of -2 give 24.
    return Size > 0 && Size <= std::int64_t(UINT32_MAX) ? std::uint32_t(Size) : 0;
}

// Close releases the file and clears all of the read state.
TImagesFileReader::~TImagesFileReader()
{
    Close();
}

// Open calls this before it starts and on each failure, so a failed Open leaves no file open and
// no header left over from an earlier file.
void TImagesFileReader::Close()
{
    if (File_)
        std::fclose(File_);
    File_ = nullptr;
    Info_.clear();
    Record_.clear();
    Count_ = 0;
    SampleSize_ = 0;
    Next_ = 8;
}

// Walks and checks the whole file before any frame is read: a little-endian picture count, then
// records that each hold a 4-byte size and a BMP file image. On success it keeps the first
// picture's info block and sample size and points reading at the first record. On failure Error
// gets the path and the reason.
bool TImagesFileReader::Open(const std::filesystem::path& Path, std::string& Error)
{
    Close();
    // Sets Error, closes the reader and returns false, so each check below can return it directly.
    const auto Fail = [&](const std::string& Why) {
        Error = Path.string() + ": " + Why;
        Close();
        return false;
    };
    std::error_code Code;
    // A path that does not exist gives the error code's message; an existing path that is not a
    // regular file gives the generic reason.
    if (!std::filesystem::is_regular_file(Path, Code))
        return Fail(Code ? Code.message() : "not a file of images");
    File_ = std::fopen(Path.c_str(), "rb");
    if (!File_)
        return Fail(std::strerror(errno));
    // Records are read whole into their own buffer; a stdio buffer would
    // only keep a stale copy of a file that changes.
    std::setvbuf(File_, nullptr, _IONBF, 0);
    // Seeking to the end lets ftello give the file size.
    if (fseeko(File_, 0, SEEK_END) != 0)
        return Fail("cannot be measured");
    FileSize_ = std::uint64_t(ftello(File_));
    std::uint8_t Word[4];
    // Eight bytes is the least that can hold the count and one record's size word.
    if (FileSize_ < 8 || !ReadAt(File_, 0, Word, 4))
        return Fail("too short for a file of images");
    // The count is trusted only after the walk below confirms it.
    Count_ = std::int32_t(ReadLE32(Word));

    // Every record is checked now, so that the streaming thread later meets
    // no surprise and nothing is ever read outside a record.
    std::uint64_t Offset = 4;
    // Counts the records that pass the checks; the one-based number also names a record in error
    // messages.
    std::int64_t Records = 0;
    // Each pass reads a size word at Offset, checks that record and moves 4 + Size forward, so the
    // records must fill the file exactly up to its end.
    while (Offset < FileSize_) {
        const std::string Which = "record " + std::to_string(Records + 1);
        if (FileSize_ - Offset < 4 || !ReadAt(File_, Offset, Word, 4))
            return Fail(Which + " is cut short");
        const std::uint32_t Size = ReadLE32(Word);
        // A record must hold at least both headers, stay within kMaxImageRecordBytes and fit in
        // what follows its size word. The earlier check keeps FileSize_ - Offset - 4 from going
        // below zero.
        if (Size < kMinPixelOffset || Size > kMaxImageRecordBytes || Size > FileSize_ - Offset - 4)
            return Fail(Which + " claims " + std::to_string(Size) + " bytes");
        std::uint8_t Head[kMinPixelOffset];
        if (!ReadAt(File_, Offset + 4, Head, sizeof Head))
            return Fail(Which + " cannot be read");
        // Bytes 10 to 13 of the BMP file header give where the pixels start, counted from the
        // start of the record.
        const std::uint32_t PixelOffset = ReadLE32(Head + 10);
        // The pixels must start after both headers and no later than the end of the record.
        if (PixelOffset < kMinPixelOffset || PixelOffset > Size)
            return Fail(Which + " puts its pixels at " + std::to_string(PixelOffset));
        // Copying into a struct, rather than casting the buffer, avoids a misaligned read.
        platform::BitmapInfoHeader Header;
        std::memcpy(&Header, Head + kFileHeaderSize, sizeof Header);
        const std::uint32_t Sample = ImageSizeOf(Header);
        // The first record sets the stream's format: an info header of at least 40 bytes, a
        // positive width, a nonzero height and a usable image size.
        if (Records == 0) {
            if (Header.biSize < 40 || Header.biWidth <= 0 || Header.biHeight == 0 || Sample == 0)
                return Fail("the first picture's header is not usable");
            // Keeps everything between the file header and the pixels, including any bytes after
            // the 40-byte header such as a palette, because ImagesHeader hands out this whole
            // block.
            Info_.resize(PixelOffset - kFileHeaderSize);
            if (!ReadAt(File_, Offset + 4 + kFileHeaderSize, Info_.data(), Info_.size()))
                return Fail("the first picture's header cannot be read");
            Header_ = Header;
            SampleSize_ = Sample;
        } else if (Header.biWidth != Header_.biWidth || Header.biHeight != Header_.biHeight ||
                   Header.biBitCount != Header_.biBitCount || Header.biCompression != Header_.biCompression) {
            return Fail(Which + " has another format than the first");
        }
        // Every record must hold a whole frame of the first picture's sample size after its pixel
        // offset. For example, an offset of 54 and a sample of 1200 need a Size of at least 1254.
        if (std::uint64_t(PixelOffset) + SampleSize_ > Size)
            return Fail(Which + " holds fewer pixels than its picture needs");
        Offset += 4 + std::uint64_t(Size);
        ++Records;
    }
    if (Records == 0)
        return Fail("holds no picture");
    // Both values are compared as signed numbers, so a count word read as negative never matches.
    if (Records != Count_)
        return Fail("says " + std::to_string(Count_) + " pictures but holds " + std::to_string(Records));
    // Sets the next read to the first record, just after the count word.
    Rewind();
    return true;
}

// Moves ReadNext back to the first record, which follows the 4-byte count. ImagesFill calls this
// to loop the pictures.
void TImagesFileReader::Rewind()
{
    Next_ = 4;
}

// Copies the next record's pixels into Dest, no more than the smaller of Length and the sample
// size. It returns End at or past the end of the file, Error with a reason for any inconsistency,
// and Frame otherwise. Only a Frame result moves past the record.
TImagesFileReader::TRead TImagesFileReader::ReadNext(std::uint8_t* Dest, std::size_t Length,
                                                     std::string& Error)
{
    if (!File_) {
        Error = "no file of images is open";
        return TRead::Error;
    }
    // Checked at Open; checked again against the file as it is now, since
    // it may have changed since.
    struct stat Now;
    // The file is unbuffered, so fstat on its descriptor gives the current size. A file that has
    // been cut short since Open then gives End or Error, never a read past its end.
    if (::fstat(::fileno(File_), &Now) != 0) {
        Error = "the file of images cannot be measured";
        return TRead::Error;
    }
    FileSize_ = std::uint64_t(Now.st_size);
    if (Next_ >= FileSize_)
        return TRead::End;
    std::uint8_t Word[4];
    if (FileSize_ - Next_ < 4 || !ReadAt(File_, Next_, Word, 4)) {
        Error = "the file of images was cut short";
        return TRead::Error;
    }
    const std::uint32_t Size = ReadLE32(Word);
    // The same size bounds as in Open, checked against the size the file has now.
    if (Size < kMinPixelOffset || Size > kMaxImageRecordBytes || Size > FileSize_ - Next_ - 4) {
        Error = "a record of the file of images changed its size";
        return TRead::Error;
    }
    // The whole record is read in one go, so its pixel offset and its pixels come from the same
    // read.
    Record_.resize(Size);
    if (!ReadAt(File_, Next_ + 4, Record_.data(), Size)) {
        Error = "a record of the file of images cannot be read";
        return TRead::Error;
    }
    const std::uint32_t PixelOffset = ReadLE32(Record_.data() + 10);
    // With a Length below the sample size only part of the frame is copied; bytes of Dest past
    // SampleSize_ are left untouched.
    const std::size_t Copy = std::min<std::size_t>(Length, SampleSize_);
    // Checks the pixel offset again in the record as it was just read, so the copy below stays
    // inside Record_.
    if (PixelOffset < kMinPixelOffset || std::uint64_t(PixelOffset) + Copy > Size) {
        Error = "a record of the file of images has its pixels out of place";
        return TRead::Error;
    }
    std::memcpy(Dest, Record_.data() + PixelOffset, Copy);
    Next_ += 4 + std::uint64_t(Size);
    return TRead::Frame;
}

namespace {

// A picture found in the folder; its modification time and file name are the sort keys for
// WriteImagesFile.
struct TPictureFile {
    std::filesystem::path Path;
    std::filesystem::file_time_type Time;
    std::string Name;
};

// Compares extensions without regard to case, so .BMP and .Jpeg count. Files with any other
// extension are never opened.
bool IsPictureFile(const std::filesystem::path& Path)
{
    std::string Ext = Path.extension().string();
    std::transform(Ext.begin(), Ext.end(), Ext.begin(),
                   [](unsigned char C) { return char(std::tolower(C)); });
    return Ext == ".bmp" || Ext == ".jpg" || Ext == ".jpeg";
}

// The picture as a top-down BGR24 frame.
bool LoadPicture(const std::filesystem::path& Path, platform::Frame& Out, std::string& Error)
{
    // .bmp selects the BMP reader; any other extension goes to the JPEG reader, which
    // IsPictureFile limits to .jpg and .jpeg.
    std::string Ext = Path.extension().string();
    std::transform(Ext.begin(), Ext.end(), Ext.begin(),
                   [](unsigned char C) { return char(std::tolower(C)); });
    platform::Frame Read;
    const bool Ok = Ext == ".bmp" ? platform::readBmpFile(Path, Read, &Error)
                                  : platform::readJpegFile(Path, Read, &Error);
    if (!Ok)
        return false;
    // A picture that is already top-down BGR24 is moved as it is, without a copy.
    if (Read.format() == platform::PixelFormat::BGR24 && !Read.bottomUp()) {
        Out = std::move(Read);
        return true;
    }
    // Any other format or row order is converted pixel by pixel through the RGB accessors into a
    // new top-down BGR24 frame.
    Out = platform::Frame::allocate(Read.width(), Read.height(), platform::PixelFormat::BGR24, false);
    if (Out.isNull()) {
        Error = "the picture's size is not usable";
        return false;
    }
    for (int Y = 0; Y < Read.height(); ++Y)
        for (int X = 0; X < Read.width(); ++X)
            Out.setPixelRgb(X, Y, Read.pixelRgb(X, Y));
    return true;
}

// One record: a 24-bit bottom-up BMP file image of Picture at Width x Height.
bool RecordOf(const platform::Frame& Picture, int Width, int Height, std::vector<std::uint8_t>& Out,
              std::string& Error)
{
    platform::Frame Sized;
    // A picture that already has the target size is used without scaling.
    if (Picture.width() == Width && Picture.height() == Height) {
        Sized = Picture;
    } else {
        // Wraps the frame's own memory and stride in a QImage without copying. It is then scaled
        // smoothly to exactly Width x Height, ignoring the aspect ratio, and converted so the
        // result is BGR888 again.
        const QImage View(Picture.data(), Picture.width(), Picture.height(), Picture.stride(),
                          QImage::Format_BGR888);
        const QImage Scaled = View.scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_BGR888);
        Sized = platform::Frame::allocate(Width, Height, platform::PixelFormat::BGR24, false);
        if (Scaled.isNull() || Sized.isNull()) {
            Error = "the picture cannot be scaled";
            return false;
        }
        // Copies only Width * 3 bytes per row, because the QImage and the Frame may have different
        // strides.
        for (int Y = 0; Y < Height; ++Y)
            std::memcpy(Sized.scanLine(Y), Scaled.constScanLine(Y), std::size_t(Width) * 3);
    }
    // A frame allocated bottom-up, filled row by row with the same index, is what encodeBmp turns
    // into the record.
    platform::Frame BottomUp = platform::Frame::allocate(Width, Height, platform::PixelFormat::BGR24, true);
    if (BottomUp.isNull()) {
        Error = "no memory for the picture";
        return false;
    }
    for (int Y = 0; Y < Height; ++Y)
        std::memcpy(BottomUp.scanLine(Y), Sized.scanLine(Y), std::size_t(Width) * 3);
    return platform::encodeBmp(BottomUp, Out, &Error);
}

} // namespace

// Builds a file of images from the BMP and JPEG pictures directly in Folder, ordered by SortedBy
// and all scaled to the size of the first readable picture. Unreadable pictures are logged and
// added to Skipped; the call fails if none can be read. Written is set to zero first and gets the
// record count only on success.
bool WriteImagesFile(const std::filesystem::path& Folder, int SortedBy, const std::filesystem::path& Target,
                     std::string& Error, int* Written, std::vector<std::string>* Skipped)
{
    if (Written)
        *Written = 0;
    std::error_code Code;
    std::vector<TPictureFile> Pictures;
    // The error_code form stops at the first error, which is reported after the loop. Subfolders
    // are not entered.
    for (std::filesystem::directory_iterator It(Folder, Code), End; !Code && It != End; It.increment(Code)) {
        std::error_code Ignored;
        if (!It->is_regular_file(Ignored) || !IsPictureFile(It->path()))
            continue;
        Pictures.push_back({It->path(), It->last_write_time(Ignored), It->path().filename().string()});
    }
    if (Code) {
        Error = Folder.string() + ": " + Code.message();
        return false;
    }
    // When times are equal, names break the tie, so the order is fixed. Any SortedBy value other
    // than the three listed sorts by time, oldest first.
    std::sort(Pictures.begin(), Pictures.end(), [SortedBy](const TPictureFile& A, const TPictureFile& B) {
        switch (SortedBy) {
        case fs_TimeDesc:
            return A.Time != B.Time ? A.Time > B.Time : A.Name > B.Name;
        case fs_NameAsc:
            return A.Name < B.Name;
        case fs_NameDesc:
            return A.Name > B.Name;
        default: // fs_TimeAsc
            return A.Time != B.Time ? A.Time < B.Time : A.Name < B.Name;
        }
    });

    // The records go to a private file beside the target, which replaces
    // the target only once complete.
    std::string Temp = (Target.parent_path() / (Target.filename().string() + ".XXXXXX")).string();
    // mkstemp replaces the X characters with unique ones and creates the file in the target's
    // folder, so the rename below stays on one file system.
    const int Fd = ::mkstemp(Temp.data());
    if (Fd < 0) {
        Error = Target.string() + ": " + std::strerror(errno);
        return false;
    }
    // On success the stream owns Fd. When fdopen fails, the descriptor is closed and the file
    // removed by hand.
    std::FILE* Out = ::fdopen(Fd, "wb");
    if (!Out) {
        ::close(Fd);
        ::unlink(Temp.c_str());
        Error = Target.string() + ": " + std::strerror(errno);
        return false;
    }
    // Closes and deletes the temporary file, so any file already at Target is left as it was.
    const auto Abandon = [&](const std::string& Why) {
        std::fclose(Out);
        ::unlink(Temp.c_str());
        Error = Why;
        return false;
    };
    std::vector<std::uint8_t> Head;
    // A count of 0 holds the place until the real count is known; it is patched at the end.
    PutLE32(Head, 0);
    if (std::fwrite(Head.data(), 1, Head.size(), Out) != Head.size())
        return Abandon(Target.string() + ": " + std::strerror(errno));
    int Width = 0, Height = 0;
    std::uint32_t Count = 0;
    std::vector<std::uint8_t> Record;
    for (const TPictureFile& Picture : Pictures) {
        platform::Frame Frame;
        std::string Why;
        if (!LoadPicture(Picture.Path, Frame, Why)) {
            logWarning(kLog, Picture.Path.string() + " is left out: " + Why);
            if (Skipped)
                Skipped->push_back(Picture.Name);
            continue;
        }
        // The first readable picture sets the size that every later record is scaled to, so all
        // records share the one format Open requires.
        if (Count == 0) {
            Width = Frame.width();
            Height = Frame.height();
        }
        Record.clear();
        if (!RecordOf(Frame, Width, Height, Record, Why))
            return Abandon(Picture.Path.string() + ": " + Why);
        // The same limit Open applies to a record's size.
        if (Record.size() > kMaxImageRecordBytes)
            return Abandon(Picture.Path.string() + ": the picture is too large for a file of images");
        Head.clear();
        // Each record is preceded by its length as a little-endian size word.
        PutLE32(Head, std::uint32_t(Record.size()));
        if (std::fwrite(Head.data(), 1, 4, Out) != 4 ||
            std::fwrite(Record.data(), 1, Record.size(), Out) != Record.size())
            return Abandon(Target.string() + ": " + std::strerror(errno));
        ++Count;
    }
    if (Count == 0)
        return Abandon(Folder.string() + " holds no BMP or JPEG picture that can be read");
    Head.clear();
    PutLE32(Head, Count);
    // Seeks back to write the real count, then flushes and fsyncs so the data is on disk before
    // the rename makes the file visible.
    if (std::fseek(Out, 0, SEEK_SET) != 0 || std::fwrite(Head.data(), 1, 4, Out) != 4 ||
        std::fflush(Out) != 0 || ::fsync(::fileno(Out)) != 0)
        return Abandon(Target.string() + ": " + std::strerror(errno));
    if (std::fclose(Out) != 0) {
        ::unlink(Temp.c_str());
        Error = Target.string() + ": " + std::strerror(errno);
        return false;
    }
    // rename replaces any file already at Target in one step; on failure the temporary file is
    // removed.
    if (std::rename(Temp.c_str(), Target.c_str()) != 0) {
        Error = Target.string() + ": " + std::strerror(errno);
        ::unlink(Temp.c_str());
        return false;
    }
    if (Written)
        *Written = int(Count);
    return true;
}

// --- the bitmap format ------------------------------------------------------------------

TRecordingFromBitmap BitmapFormatOf(const platform::Frame* Bitmap)
{
    // Derives the stream's format from a sample bitmap; only 24-bit and 32-bit bitmaps are
    // accepted. When the result is not usable, Valid stays false and Why gives the reason.
    TRecordingFromBitmap F;
    if (!Bitmap || Bitmap->isNull()) {
        F.Why = "no bitmap was given for the format";
        return F;
    }
    if (Bitmap->format() != platform::PixelFormat::BGR24 &&
        Bitmap->format() != platform::PixelFormat::BGRA32) {
        F.Why = "a bitmap of " + std::to_string(Bitmap->bitsPerPixel()) + " bits; 24 or 32 are recorded";
        return F;
    }
    F.Header.biWidth = Bitmap->width();
    // A positive height marks bottom-up rows in a BMP header, which is the order CopyBitmapRows
    // writes.
    F.Header.biHeight = Bitmap->height(); // rows go bottom-up
    F.Header.biBitCount = std::uint16_t(Bitmap->bitsPerPixel());
    F.Header.biCompression = platform::BI_RGB;
    // Zeroing first makes ImageSizeOf compute the size from width, height and bit depth.
    F.Header.biSizeImage = 0;
    F.Header.biSizeImage = ImageSizeOf(F.Header);
    F.SampleSize = F.Header.biSizeImage;
    F.Valid = F.SampleSize > 0;
    if (!F.Valid)
        F.Why = "the bitmap's size is not usable";
    return F;
}

// Writes one sample. It returns false for an invalid format, a bitmap whose width, height or bit
// depth differs from the format, or a buffer smaller than the sample. Rows are flipped and each is
// padded with zeros to the DIB stride; for example, a width of 5 at 24 bits gives 15 bytes, and a
// stride of 16 adds one zero byte.
bool CopyBitmapRows(const platform::Frame& Bitmap, const TRecordingFromBitmap& Format, std::uint8_t* Dest,
                    std::size_t Length)
{
    if (!Format.Valid || Bitmap.isNull() || Bitmap.width() != Format.Header.biWidth ||
        Bitmap.height() != Format.Header.biHeight || Bitmap.bitsPerPixel() != Format.Header.biBitCount ||
        Length < Format.SampleSize)
        return false;
    const std::size_t Stride = std::size_t(platform::dibStride(Bitmap.width(), Bitmap.bitsPerPixel()));
    const std::size_t RowBytes = std::size_t(Bitmap.width()) * std::size_t(Bitmap.bitsPerPixel() / 8);
    for (int Row = 0; Row < Bitmap.height(); ++Row) {
        // Row 0 of the sample is the picture's bottom row.
        std::uint8_t* To = Dest + std::size_t(Row) * Stride;
        std::memcpy(To, Bitmap.scanLine(Bitmap.height() - 1 - Row), RowBytes);
        std::memset(To + RowBytes, 0, Stride - RowBytes);
    }
    return true;
}

// --- the push source's callbacks (its streaming thread) ------------------------------------

namespace {

// Runs on the push source's streaming thread. It hands out a malloc'd copy of the format header as
// both Header and Block. It returns -1 while the engine is being destroyed, when the format is not
// valid, when allocation fails, or on any exception, so no exception leaves a noexcept callback.
std::int32_t BitmapHeader(void* User, std::int32_t* Size, platform::BitmapInfoHeader** Header,
                          void** Block) noexcept
{
    try {
        auto* Engine = static_cast<TOrvexEngine*>(User);
        media::TakeOver(Engine);
        if (Engine->Destroying.load() || !Engine->BitmapFormat.Valid)
            return -1;
        auto* Copy =
            static_cast<platform::BitmapInfoHeader*>(std::malloc(sizeof(platform::BitmapInfoHeader)));
        if (!Copy)
            return -1;
        *Copy = Engine->BitmapFormat.Header;
        *Header = Copy;
        *Block = Copy;
        *Size = std::int32_t(sizeof *Copy);
        return 0;
    } catch (...) {
        return -1;
    }
}

// Asks the handler for the next bitmap and copies its rows. Whenever nothing is copied (the engine
// is being destroyed, there is no handler, the data has ended, the bitmap is null or its format
// differs), EndOfStream is set and 0 is returned. Only an exception returns -1.
std::int32_t BitmapFill(void* User, std::uint8_t* Buffer, std::int32_t Length, std::uint8_t* EndOfStream,
                        std::int32_t*) noexcept
{
    auto* Engine = static_cast<TOrvexEngine*>(User);
    try {
        media::TakeOver(Engine);
        bool Copied = false;
        if (!Engine->Destroying.load() && Engine->BitmapFormat.Valid) {
            if (auto Handler = Engine->VideoFromBitmapsNextFrameNeeded.Load()) {
                std::unique_ptr<platform::Frame> Bitmap;
                bool EndOfData = false;
                (*Handler)(Bitmap, EndOfData);
                if (!EndOfData && Bitmap)
                    Copied = CopyBitmapRows(*Bitmap, Engine->BitmapFormat, Buffer,
                                            std::size_t(std::max(0, Length)));
                if (!EndOfData && Bitmap && !Copied)
                    logWarning(kLog, "a bitmap of another format than the stream's ends the recording");
            }
        }
        if (!Copied)
            *EndOfStream = 1;
        else if (Engine->Build.FrameGrabber == fg_Disabled)
            Engine->CountSuppliedFrame();
        return 0;
    } catch (...) {
        *EndOfStream = 1;
        logError(kLog, "the next bitmap could not be taken");
        return -1;
    }
}

// Like BitmapHeader, but the block is the first picture's whole info block from the reader, and
// the size reported is that block's length.
std::int32_t ImagesHeader(void* User, std::int32_t* Size, platform::BitmapInfoHeader** Header,
                          void** Block) noexcept
{
    try {
        auto* Engine = static_cast<TOrvexEngine*>(User);
        media::TakeOver(Engine);
        TImagesFileReader* Reader = Engine->ImagesReader.get();
        if (Engine->Destroying.load() || !Reader || !Reader->IsOpen())
            return -1;
        const auto& Info = Reader->BitmapInfo();
        void* Copy = std::malloc(Info.size());
        if (!Copy)
            return -1;
        std::memcpy(Copy, Info.data(), Info.size());
        // A header that leaves its image size 0 still gets whole frames.
        auto* Bitmap = static_cast<platform::BitmapInfoHeader*>(Copy);
        // For example, a header that leaves its image size 0 at 320 x 240 x 24 bits would get
        // 230400 here if its rows need no padding.
        Bitmap->biSizeImage = Reader->SampleSize();
        *Header = Bitmap;
        *Block = Copy;
        *Size = std::int32_t(Info.size());
        return 0;
    } catch (...) {
        return -1;
    }
}

// Reads the next record straight into the sample buffer. At the end, if repeat is on, it rewinds
// and reads the first record again, so the pictures loop. Otherwise End sets EndOfStream with 0. A
// read error is reported, ends the stream and returns -1.
std::int32_t ImagesFill(void* User, std::uint8_t* Buffer, std::int32_t Length, std::uint8_t* EndOfStream,
                        std::int32_t*) noexcept
{
    auto* Engine = static_cast<TOrvexEngine*>(User);
    try {
        media::TakeOver(Engine);
        TImagesFileReader* Reader = Engine->ImagesReader.get();
        if (Engine->Destroying.load() || !Reader) {
            *EndOfStream = 1;
            return -1;
        }
        std::string Error;
        auto Read = Reader->ReadNext(Buffer, std::size_t(std::max(0, Length)), Error);
        // Read through an atomic, since the building thread sets it.
        if (Read == TImagesFileReader::TRead::End && Engine->ImagesRepeat.load()) {
            Reader->Rewind();
            Read = Reader->ReadNext(Buffer, std::size_t(std::max(0, Length)), Error);
        }
        if (Read == TImagesFileReader::TRead::Error) {
            Engine->Report(true, sev_Error, Error, e_failed_to_load_set_of_bitmaps);
            *EndOfStream = 1;
            return -1;
        }
        if (Read == TImagesFileReader::TRead::End)
            *EndOfStream = 1;
        else if (Engine->Build.FrameGrabber == fg_Disabled)
            Engine->CountSuppliedFrame();
        return 0;
    } catch (...) {
        *EndOfStream = 1;
        logError(kLog, "the next image could not be read");
        return -1;
    }
}

} // namespace

// Writes the file of images from the folder in the settings to the temporary file that
// CreatePushSource opens for vs_VideoFromImages. Report takes the failure flag and serves as the
// condition, so false here follows a reported error.
bool TOrvexEngine::CreateImagesFile()
{
    std::string Error;
    int Written = 0;
    const bool Done =
        WriteImagesFile(Settings.VideoFromImages_SourceDirectory, Settings.VideoFromImages_BitmapsSortedBy,
                        Settings.VideoFromImages_TemporaryFile, Error, &Written);
    if (Report(!Done, sev_Error, "cannot write the set of bitmaps: " + Error,
               e_failed_to_load_set_of_bitmaps))
        return false;
    Trace(std::to_string(Written) + " pictures written to " + Settings.VideoFromImages_TemporaryFile);
    return true;
}

void TOrvexEngine::CountSuppliedFrame()
{
    ++FramePipeline->Counter;
}

// Builds the push source for bitmaps or a file of images. Kind -1 goes to the slave source, and
// any other kind is reported as an error. The bitmap format is taken, or the file of images opened
// and checked, on this thread before the filter is added, so a failure is reported here.
bool TOrvexEngine::CreatePushSource(int Kind)
{
    if (Kind == vs_ExternalSource) {
        Report(true, sev_Error, "an external source supplies no frames", e_load_filter);
        return false;
    }
    // Multiplexed slaves take their frames from their master's grabber.
    if (Kind == -1)
        return CreateSlavePushSource();
    if (Kind != vs_VideoFromBitmaps && Kind != vs_VideoFromImages) {
        Report(true, sev_Error, "cannot load filter TOrvexPushSrc", e_load_filter);
        return false;
    }
    // The setting holds hundredths of a frame per second; for example, 2500 gives 25.0.
    const double Rate = Settings.FrameRate / 100.0;
    // Written as !(Rate > 0) so a NaN rate also fails.
    if (Report(!(Rate > 0), sev_Error, "the frame rate must be above 0", e_value_out_of_range))
        return false;

    // A push source of an earlier build goes first (its streaming thread
    // joined), since the format and the reader below are what it reads.
    ReleaseOwnFilter(slot_PushSource);

    PushSourceSettings Push{};
    Push.UserData = this;
    Push.FrameRate = Rate;
    if (Kind == vs_VideoFromBitmaps) {
        // The format is asked for now, on the building thread, so a missing
        // or unusable one fails the start with its reason.
        BindBitmapEvents();
        // Starts from an invalid format whose reason applies if no handler is bound.
        BitmapFormat = TRecordingFromBitmap{};
        BitmapFormat.Why = "no handler gives the bitmaps' format";
        if (auto Handler = VideoFromBitmapsFormatNeeded.Load()) {
            std::unique_ptr<platform::Frame> Bitmap;
            (*Handler)(Bitmap);
            BitmapFormat = BitmapFormatOf(Bitmap.get());
        }
        if (Report(!BitmapFormat.Valid, sev_Error, "recording from bitmaps: " + BitmapFormat.Why,
                   e_failed_to_load_set_of_bitmaps))
            return false;
        Push.HeaderCallback = &BitmapHeader;
        Push.FillCallback = &BitmapFill;
    } else {
        // The reader replaces the engine's only after Open succeeds.
        auto Reader = std::make_unique<TImagesFileReader>();
        std::string Error;
        const bool Opened = Reader->Open(Settings.VideoFromImages_TemporaryFile, Error);
        if (Report(!Opened, sev_Error, "cannot read the set of bitmaps " + Error,
                   e_failed_to_load_set_of_bitmaps))
            return false;
        ImagesReader = std::move(Reader);
        ImagesRepeat = Settings.VideoFromImages_RepeatIndefinitely;
        Push.HeaderCallback = &ImagesHeader;
        Push.FillCallback = &ImagesFill;
    }

    return AddPushSourceFilter(Push);
}

// Loads the push source filter into its slot, passes it the settings and adds it to the graph. Any
// failure clears the slot and is reported. On success the filter's "src" pin becomes both the
// source pin and the capture pin.
bool TOrvexEngine::AddPushSourceFilter(const PushSourceSettings& Push)
{
    TOwnFilter& Own = OwnFilters_[slot_PushSource];
    if (!filters::LoadLocalFilter(this, "PushSrc", "TOrvexPushSrc", Own.Handler, filters::kPushSourceExport,
                                  ImageSource))
        return false;
    IPushSourceControl* Control = filters::QueryPushSourceControl(Own.Handler.Unknown());
    // A negative result from SetSettings counts as a failure.
    if (!Control || Control->SetSettings(Control, &Push) < 0) {
        Own.Clear();
        Report(true, sev_Error, "cannot load filter TOrvexPushSrc", e_load_filter);
        return false;
    }
    media::HandOver(this);
    std::string Error;
    Own.Filter = FilterGraph->addElement(Own.Handler.Filter(), RandomName("PushSrc"), &Error);
    if (!Own.Filter) {
        Own.Clear();
        Report(true, sev_Error, "the graph refused the push source: " + Error, e_add_filter);
        return false;
    }
    VideoSourceFilter = Own.Filter;
    VideoSourcePin = Own.Filter->findPin("src");
    VideoCapturePin = VideoSourcePin;
    return true;
}

// Wraps the component's handlers into the engine's slots. Each wrapper gives the handler a new
// empty Frame and passes it on only if the handler filled it, so an empty picture reaches the
// callers as null.
void TOrvexEngine::BindBitmapEvents()
{
    // The component's handlers fill a picture the engine owns; an engine
    // slot set directly stays where the component has none.
    if (!Owner)
        return;
    TOrvex* Component = Owner;
    if (Component->OnVideoFromBitmaps_FormatNeeded)
        VideoFromBitmapsFormatNeeded = [Component](std::unique_ptr<platform::Frame>& Bitmap) {
            // Loads the handler again at each call, so a handler cleared after binding gives no
            // format.
            const auto Handler = Component->OnVideoFromBitmaps_FormatNeeded.Load();
            if (!Handler)
                return;
            auto Picture = std::make_unique<platform::Frame>();
            (*Handler)(Component, *Picture);
            if (!Picture->isNull())
                Bitmap = std::move(Picture);
        };
    if (Component->OnVideoFromBitmaps_NextFrameNeeded)
        VideoFromBitmapsNextFrameNeeded = [Component](std::unique_ptr<platform::Frame>& Bitmap,
                                                      bool& EndOfData) {
            // A handler cleared after binding ends the data rather than leaving the stream without
            // frames.
            const auto Handler = Component->OnVideoFromBitmaps_NextFrameNeeded.Load();
            if (!Handler) {
                EndOfData = true;
                return;
            }
            auto Picture = std::make_unique<platform::Frame>();
            (*Handler)(Component, *Picture, EndOfData);
            if (!Picture->isNull())
                Bitmap = std::move(Picture);
        };
}

} // namespace quorvid::orvex
