/*
 * Makes capture copies of frames and writes them as BMP or JPEG files. MakeCaptureCopyInto sizes
 * the copy with CaptureSizeOf, then copies the rows straight across or scales them. It can first
 * let a callback draw on a full-size picture, so the drawing is scaled along with it. Prepare lets
 * repeated captures into the same Target reuse its buffer when shape, format, row order and stride
 * already match. SaveFrameCapture gets a path, either reserved automatically or made from the
 * given name, writes the picture, and releases an automatic reservation when the write fails.
 */
#include "orvex/frames/FrameCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QImage>

#include "orvex/frames/OverlayDrawing.h"
#include "platform/frame/BmpFile.h"

namespace quorvid::orvex {

namespace {

using platform::Frame;
using platform::PixelFormat;

int RoundHalfEven(double Value)
{
    // In the default rounding mode nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(Value));
}

// Target ready for a picture of this shape: its own storage when that fits,
// else new storage.
bool Prepare(Frame& Target, int Width, int Height, PixelFormat Format, bool BottomUp)
{
    // Reuse needs an owning buffer with the packed DIB stride; a Target that wraps outside memory
    // or has other padding is replaced instead of being written into.
    if (Target.ownsData() && Target.width() == Width && Target.height() == Height &&
        Target.format() == Format && Target.bottomUp() == BottomUp &&
        Target.stride() == platform::dibStride(Width, platform::bitsPerPixel(Format)))
        return true;
    // When allocation fails, Target comes back null and false is returned; its old picture is gone
    // either way.
    Target = Frame::allocate(Width, Height, Format, BottomUp);
    return !Target.isNull();
}

// Nearest-neighbour scaling for 8-bit frames, which keeps their colour table.
bool ScaleIndexed(const Frame& Source, int Width, int Height, Frame& Out)
{
    if (!Prepare(Out, Width, Height, PixelFormat::Indexed8, Source.bottomUp()))
        return false;
    Out.colorTable() = Source.colorTable();
    for (int Y = 0; Y < Height; ++Y) {
        // Source row Y * SourceHeight / Height is picked with truncating integer division, and
        // 64-bit products keep large sides from overflowing. For example, 480 rows scaled to 240
        // take rows 0, 2, 4 and so on. Indices are copied rather than blended, so the copied
        // colour table still matches them.
        const uint8_t* Src = Source.scanLine(static_cast<int>(int64_t{Y} * Source.height() / Height));
        uint8_t* Dst = Out.scanLine(Y);
        for (int X = 0; X < Width; ++X)
            Dst[X] = Src[int64_t{X} * Source.width() / Width];
    }
    return true;
}

bool Scale(const Frame& Source, int Width, int Height, Frame& Out)
{
    if (Source.format() == PixelFormat::Indexed8)
        return ScaleIndexed(Source, Width, Height, Out);
    // A format with no QImage match gives Format_Invalid, so the view is null, scaling yields a
    // null image and the call fails.
    const QImage::Format Format = ImageFormatOf(Source.format());
    // Scaled in memory row order, so the result keeps the source's order.
    const QImage View(Source.data(), Source.width(), Source.height(), Source.stride(), Format);
    QImage Scaled = View.scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Qt may return the smooth-scaled image in another format, so it is converted back before its
    // rows are copied byte for byte.
    if (!Scaled.isNull() && Scaled.format() != Format)
        Scaled = Scaled.convertToFormat(Format);
    if (Scaled.isNull() || !Prepare(Out, Width, Height, Source.format(), Source.bottomUp()))
        return false;
    // Only the pixel bytes of each row are copied, (width × bits + 7) / 8: 641 pixels at 24 bits
    // make 1923 bytes. Padding beyond that is left as it is in either stride.
    const size_t RowBytes = static_cast<size_t>((int64_t{Width} * Out.bitsPerPixel() + 7) / 8);
    for (int Row = 0; Row < Height; ++Row)
        std::memcpy(Out.data() + static_cast<ptrdiff_t>(Row) * Out.stride(), Scaled.constScanLine(Row),
                    RowBytes);
    return true;
}

bool CopyInto(const Frame& Source, Frame& Target)
{
    if (!Prepare(Target, Source.width(), Source.height(), Source.format(), Source.bottomUp()))
        return false;
    const size_t RowBytes = static_cast<size_t>((int64_t{Source.width()} * Source.bitsPerPixel() + 7) / 8);
    for (int Row = 0; Row < Source.height(); ++Row)
        std::memcpy(Target.data() + static_cast<ptrdiff_t>(Row) * Target.stride(),
                    Source.data() + static_cast<ptrdiff_t>(Row) * Source.stride(), RowBytes);
    // The colour table goes along, so Indexed8 copies keep their palette.
    Target.colorTable() = Source.colorTable();
    return true;
}

} // namespace

int EffectiveZoomPercent(int ZoomPercent)
{
    return ZoomPercent <= 0 ? 100 : ZoomPercent;
}

TCaptureSize CaptureSizeOf(int Width, int Height, int ZoomPercent)
{
    const double Zoom = EffectiveZoomPercent(ZoomPercent);
    // Example: 640×480 at 150 % gives 960×720. 20000×10000 at 100 % passes 16384, so both sides
    // are scaled by 16384/20000 to 16384×8192. The floor of 1 stops a tiny zoom from giving a side
    // of 0.
    double W = std::max(1.0, std::nearbyint(Width * Zoom / 100.0));
    double H = std::max(1.0, std::nearbyint(Height * Zoom / 100.0));
    const double Larger = std::max(W, H);
    if (Larger > kMaxCaptureSide) {
        W = std::max(1.0, std::nearbyint(W * kMaxCaptureSide / Larger));
        H = std::max(1.0, std::nearbyint(H * kMaxCaptureSide / Larger));
    }
    return {RoundHalfEven(W), RoundHalfEven(H)};
}

bool MakeCaptureCopyInto(const Frame& Source, int ZoomPercent,
                         const std::function<void(Frame&)>& DrawBeforeScaling, Frame& Target)
{
    bool Done = false;
    if (!Source.isNull()) {
        const TCaptureSize Size = CaptureSizeOf(Source.width(), Source.height(), ZoomPercent);
        // When the zoom leaves the size unchanged, nothing is resampled and the pixels are copied
        // exactly.
        const bool SameSize = Size.Width == Source.width() && Size.Height == Source.height();
        if (!DrawBeforeScaling) {
            Done = SameSize ? CopyInto(Source, Target) : Scale(Source, Size.Width, Size.Height, Target);
        } else if (SameSize) {
            Done = CopyInto(Source, Target);
            if (Done)
                DrawBeforeScaling(Target);
        } else {
            // The callback must not draw on Source, so a clone takes the drawing and is then
            // scaled into Target, whose buffer Scale can still reuse.
            Frame Full = Source.clone();
            if (!Full.isNull()) {
                DrawBeforeScaling(Full);
                Done = Scale(Full, Size.Width, Size.Height, Target);
            }
        }
    }
    // Any failure leaves Target empty, so callers never see half-filled output.
    if (!Done)
        Target = Frame();
    return Done;
}

Frame MakeCaptureCopy(const Frame& Source, int ZoomPercent,
                      const std::function<void(Frame&)>& DrawBeforeScaling)
{
    Frame Copy;
    MakeCaptureCopyInto(Source, ZoomPercent, DrawBeforeScaling, Copy);
    return Copy;
}

platform::JpegEncodeOptions JpegOptionsOf(const TJpegCaptureSettings& Settings)
{
    platform::JpegEncodeOptions Options;
    Options.quality = Settings.Quality;
    // Every value other than jpBestSpeed selects the accurate transform.
    Options.dct = Settings.Performance == jpBestSpeed ? platform::JpegDct::Fast : platform::JpegDct::Accurate;
    Options.progressive = Settings.Progressive;
    return Options;
}

TCaptureSaveResult SaveFrameCapture(const Frame& Picture, TFrameCaptureDest Dest, const std::string& FileName,
                                    const TAutoFileNameSettings& Names, const TJpegCaptureSettings& Jpeg,
                                    const TReportFn& Report)
{
    TCaptureSaveResult Result;
    if (Dest == fc_TBitmap) {
        // fc_TBitmap writes nothing; success depends only on there being a picture.
        Result.Success = !Picture.isNull();
        return Result;
    }
    // Any Dest other than fc_TBitmap and fc_BmpFile is saved as JPEG.
    const int Kind = Dest == fc_BmpFile ? kFileKindBmp : kFileKindJpeg;

    std::filesystem::path Target;
    TReservedFileName Reserved;
    bool Automatic = FileName.empty();
    if (Automatic) {
        if (!BuildAutoFileName(Names, Kind, std::string(), Reserved, Report))
            return Result;
        Target = Reserved.File;
    } else {
        Target = MakeCaptureFileName(FileName, Kind, Report);
        if (Target.empty()) {
            // The name as given still comes back, so the caller can show what was tried.
            Result.FileName = FileName;
            return Result;
        }
    }
    Result.FileName = Target.string();

    // An automatic name replaces only its own empty placeholder.
    const auto Existing = platform::ExistingFile::Replace;
    // The writer fills Error; it is reported as it stands, while Result.FileName already carries
    // the path.
    std::string Error;
    const bool Written = Kind == kFileKindBmp ? platform::writeBmpFile(Picture, Target, Existing, &Error)
                                              : platform::writeJpegFile(Picture, Target, JpegOptionsOf(Jpeg),
                                                                        Existing, &Error);
    if (!Written) {
        // Only automatic names are released; a given name that failed to write is left alone.
        if (Automatic)
            ReleaseAutoFileName(Reserved);
        if (Report)
            Report(e_failed_to_create_file, sev_Error, Error);
        return Result;
    }
    Result.Success = true;
    return Result;
}

} // namespace quorvid::orvex
