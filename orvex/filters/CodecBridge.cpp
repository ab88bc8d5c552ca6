// Codec functions for the encoder element over SequenceCompressor. They run on
// the element's streaming thread; each is a noexcept boundary, failures come
// back as results with the codec's reason.
#include "orvex/filters/CodecBridge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/codecs/Codecs.h"
#include "platform/format/FourCC.h"
#include "platform/frame/Frame.h"

namespace quorvid::orvex::filters {

namespace {

// One open encoder; ExtraData handed out at Open points into Extra until Close, and packet bytes
// given to the sink live in Packets until the next Encode or Close.
struct TCodecSession {
    platform::SequenceCompressor Compressor;
    platform::PacketList Packets;
    platform::PixelFormat Format = platform::PixelFormat::Invalid;
    std::vector<std::uint8_t> Extra;
};

void CopyError(const std::string& Text, char* Error, std::int32_t Size)
{
    if (Error == nullptr || Size <= 0)
        return;
    // Truncates to leave room for the terminator: a Size of 8 with a 12-character text copies 7
    // characters and a NUL.
    const std::size_t Count = std::min(Text.size(), std::size_t(Size - 1));
    std::memcpy(Error, Text.data(), Count);
    Error[Count] = '\0';
}

platform::PixelFormat PixelFormatOf(std::int32_t RGBFormat)
{
    // Any other value maps to Invalid, which is passed on to the compressor unchanged.
    switch (RGBFormat) {
    case fgf_RGB24:
        return platform::PixelFormat::BGR24;
    case fgf_RGB32:
        return platform::PixelFormat::BGRA32;
    case fgf_RGB565:
        return platform::PixelFormat::RGB565;
    case fgf_RGB555:
        return platform::PixelFormat::RGB555;
    default:
        return platform::PixelFormat::Invalid;
    }
}

void* Open(void*, std::uint32_t FourCC, const TorvexEncoderFormat* Format, TorvexEncoderOutput* Output,
           char* Error, std::int32_t ErrorSize) noexcept
{
    try {
        if (Format == nullptr || Output == nullptr) {
            CopyError("no format", Error, ErrorSize);
            return nullptr;
        }
        auto Session = std::make_unique<TCodecSession>();
        Session->Format = PixelFormatOf(Format->RGBFormat);
        platform::SequenceOptions Options;
        // A missing or non-positive rate falls back to 25 frames per second; 30000/1001 gives
        // about 29.97.
        Options.frameRate = Format->FrameRateNum > 0 && Format->FrameRateDen > 0
                                ? double(Format->FrameRateNum) / Format->FrameRateDen
                                : 25.0;
        // A negative quality asks for the codec's default; anything above 10000 is held at 10000.
        Options.quality = Format->Quality >= 0 ? std::min(Format->Quality, 10000) : platform::kQualityDefault;
        Options.keyFrameInterval = std::max(0, Format->KeyFrameInterval);
        // A bit rate wins; a quality alone codes by quality; neither takes
        // what the codec dialog remembered.
        Options.bitRate = Format->BitRate > 0 ? Format->BitRate : (Format->Quality >= 0 ? 0 : -1);
        // Sizes the codec cannot take (MSVC: multiples of 4) are coded
        // cropped rather than refused; the coded size goes to the caps.
        Options.cropToFit = true;
        // On failure the compressor's own message goes back to the caller and the unique_ptr frees
        // the session.
        if (!Session->Compressor.start(FourCC, Format->Width, Format->Height, Session->Format, Options)) {
            CopyError(Session->Compressor.lastError(), Error, ErrorSize);
            return nullptr;
        }
        const platform::CodecOutputFormat& Coded = Session->Compressor.outputFormat();
        // The extra data is copied into the session so Output->ExtraData can point at it until
        // Close.
        Session->Extra = Coded.extradata;
        Output->FourCC = FourCC;
        Output->Width = Coded.width;
        Output->Height = Coded.height;
        Output->ExtraSize = std::int32_t(Session->Extra.size());
        Output->ExtraData = Session->Extra.empty() ? nullptr : Session->Extra.data();
        // Ownership passes to the caller as the opaque handle; only Close frees it.
        return Session.release();
    } catch (const std::exception& Failure) {
        CopyError(Failure.what(), Error, ErrorSize);
    } catch (...) {
        CopyError("the codec could not be opened", Error, ErrorSize);
    }
    return nullptr;
}

std::int32_t Encode(void* Opened, const TorvexFrameView* View, TorvexPacketSink Sink, void* Context,
                    char* Error, std::int32_t ErrorSize) noexcept
{
    auto* Session = static_cast<TCodecSession*>(Opened);
    if (Session == nullptr || Sink == nullptr)
        return TORVEX_E_POINTER;
    try {
        // Packets from the previous call are dropped here, so bytes passed to the sink stay valid
        // only until the next Encode or Close.
        Session->Packets.clear();
        bool Done = false;
        // A null View means end of stream: remaining packets are drained, and a compressor that
        // never started counts as done with nothing to send.
        if (View == nullptr) {
            Done = !Session->Compressor.isStarted() || Session->Compressor.finish(Session->Packets);
        } else {
            const platform::Frame Frame = platform::Frame::wrap(View->Data, View->Width, View->Height,
                                                                Session->Format, View->Stride, false);
            Done = !Frame.isNull() && Session->Compressor.compress(Frame, Session->Packets);
        }
        if (!Done) {
            // An empty codec message is replaced by a generic one, so the caller always gets a
            // reason.
            CopyError(Session->Compressor.lastError().empty() ? "the frame does not fit the codec"
                                                              : Session->Compressor.lastError(),
                      Error, ErrorSize);
            return TORVEX_E_FAIL;
        }
        for (const platform::CompressedFrame& Packet : Session->Packets)
            Sink(Context, Packet.data.data(), std::int32_t(Packet.data.size()), Packet.keyFrame ? 1 : 0);
        return TORVEX_S_OK;
    } catch (const std::exception& Failure) {
        CopyError(Failure.what(), Error, ErrorSize);
    } catch (...) {
        CopyError("the codec failed", Error, ErrorSize);
    }
    return TORVEX_E_FAIL;
}

void Close(void* Opened) noexcept
{
    delete static_cast<TCodecSession*>(Opened);
}

} // namespace

bool RunsOnOwnEncoder(std::uint32_t FourCC, bool FromCodecTable, const std::string& GstFactory)
{
    // Only table codecs qualify, and DIB never does, whatever the factory.
    if (!FromCodecTable || FourCC == platform::kFourccDIB)
        return false;
    // MSVC, ZMBV and FMP4 always run here; any other table codec only when GstFactory is empty.
    return FourCC == platform::kFourccMSVC || FourCC == platform::kFourccZMBV ||
           FourCC == platform::kFourccFMP4 || GstFactory.empty();
}

EncoderSettings OwnCodecEncoderSettings(std::uint32_t FourCC)
{
    EncoderSettings Settings{};
    // Only FourCC and the three functions are set; every other field stays value-initialised.
    Settings.FourCC = FourCC;
    Settings.Open = &Open;
    Settings.Encode = &Encode;
    Settings.Close = &Close;
    return Settings;
}

} // namespace quorvid::orvex::filters
