// Multiplexed master and slave inputs: the master's frame callback, the
// linking of slaves, and the slave's push source fed from its inbox.

#include "orvex/Multiplexed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvex/FramePipeline.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "orvex/filters/FilterLoader.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "platform/format/Dib.h"
#include "platform/log/Log.h"
#include "platform/media/Caps.h"
#include "platform/media/HandOver.h"

namespace quorvid::orvex {

void TMultiplexStateDeleter::operator()(TMultiplexState* State) const
{
    delete State;
}

std::unique_ptr<TMultiplexState, TMultiplexStateDeleter> NewMultiplexState()
{
    return std::unique_ptr<TMultiplexState, TMultiplexStateDeleter>(new TMultiplexState);
}

namespace {

const platform::LogCategory kLog("orvex.multiplexed");

constexpr std::uint8_t kMarkerBlue = 0xC0;
// Enough for the slave's current frame, one waiting and one being filled.
constexpr std::size_t kInboxPoolSize = 3;

std::size_t RowBytesOf(const TMuxFrameView& Frame)
{
    if (Frame.Width <= 0 || Frame.BitsPerPixel <= 0)
        return 0;
    return (std::size_t(Frame.Width) * std::size_t(Frame.BitsPerPixel) + 7) / 8;
}

// Below this a frame's copy stays in the cache, where the slave finds it.
constexpr std::size_t kStreamingCopyBytes = std::size_t(1) << 20;

// Copies Bytes from From to To around the cache. The master writes a pool
// buffer that nobody on its thread reads again and that was last touched by
// the slave's thread frames ago: ordinary stores first read every line of it
// from memory and push the master's own frames out of the cache, which on a
// 1080p frame costs more than the copy itself. Callers finish a run of
// copies with StreamingCopyDone before another thread reads the bytes.
void StreamingCopy(std::uint8_t* To, const std::uint8_t* From, std::size_t Bytes)
{
#if defined(__SSE2__)
    const std::size_t Misaligned = reinterpret_cast<std::uintptr_t>(To) & 15u;
    std::size_t Head = Misaligned ? 16 - Misaligned : 0;
    if (Head > Bytes)
        Head = Bytes;
    std::memcpy(To, From, Head);
    std::size_t Done = Head;
    for (; Done + 64 <= Bytes; Done += 64) {
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + Done));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + Done + 16));
        const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + Done + 32));
        const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + Done + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(To + Done), A);
        _mm_stream_si128(reinterpret_cast<__m128i*>(To + Done + 16), B);
        _mm_stream_si128(reinterpret_cast<__m128i*>(To + Done + 32), C);
        _mm_stream_si128(reinterpret_cast<__m128i*>(To + Done + 48), D);
    }
    for (; Done + 16 <= Bytes; Done += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(To + Done),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + Done)));
    std::memcpy(To + Done, From + Done, Bytes - Done);
#else
    std::memcpy(To, From, Bytes);
#endif
}

// Streaming stores are not ordered with the lock that publishes the buffer.
void StreamingCopyDone()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace

// --- frames --------------------------------------------------------------------------

const std::uint8_t* MuxPictureRow(const TMuxFrameView& Frame, int Row)
{
    const std::size_t RowBytes = RowBytesOf(Frame);
    if (!Frame.Data || Row < 0 || Row >= Frame.Height || RowBytes == 0 || Frame.Stride <= 0 ||
        std::size_t(Frame.Stride) < RowBytes)
        return nullptr;
    const std::size_t MemoryRow = std::size_t(Frame.BottomUp ? Frame.Height - 1 - Row : Row);
    const std::size_t Offset = MemoryRow * std::size_t(Frame.Stride);
    if (Offset > Frame.Size || Frame.Size - Offset < RowBytes)
        return nullptr;
    return Frame.Data + Offset;
}

int MultiplexedCameraIndex(const TMuxFrameView& Frame)
{
    const std::uint8_t* Bottom = MuxPictureRow(Frame, Frame.Height - 1);
    if (!Bottom)
        return -1;
    return Bottom[0] > 3 ? 0 : int(Bottom[0]);
}

bool IsMultiplexedMarker(const TMuxFrameView& Frame)
{
    if (Frame.BitsPerPixel != 24 && Frame.BitsPerPixel != 32)
        return false;
    if (Frame.Width < 20 || Frame.Height < 20)
        return false;
    const std::size_t PixelBytes = std::size_t(Frame.BitsPerPixel / 8);
    const int Rows[3] = {9, Frame.Height / 2 - 1, Frame.Height - 11};
    const int Columns[3] = {10, Frame.Width / 2, Frame.Width - 10};
    for (const int Row : Rows) {
        const std::uint8_t* Line = MuxPictureRow(Frame, Row);
        if (!Line)
            return false;
        for (const int Column : Columns) {
            const std::uint8_t* Pixel = Line + std::size_t(Column) * PixelBytes;
            if (Pixel[0] != kMarkerBlue || Pixel[1] != 0 || Pixel[2] != 0)
                return false;
        }
    }
    return true;
}

// --- the inbox -----------------------------------------------------------------------

bool TSlaveInbox::Open(int Width, int Height, int BitsPerPixel, int Stride)
{
    const std::int64_t RowBytes = (std::int64_t(Width) * BitsPerPixel + 7) / 8;
    if (Width <= 0 || Height <= 0 || (BitsPerPixel != 16 && BitsPerPixel != 24 && BitsPerPixel != 32) ||
        Stride < RowBytes || std::int64_t(Stride) * Height > (std::int64_t(1) << 30))
        return false;
    std::vector<TBuffer> Pool;
    for (std::size_t I = 0; I < kInboxPoolSize; ++I)
        Pool.push_back(
            std::make_shared<std::vector<std::uint8_t>>(std::size_t(Stride) * std::size_t(Height)));
    // Shared media buffers go back to their pipeline outside the lock.
    TFrame OldPending, OldLast;
    std::lock_guard<std::mutex> Lock(Mutex_);
    ++Generation_;
    Open_ = true;
    WrongSizeReported_ = false;
    Width_ = Width;
    Height_ = Height;
    BitsPerPixel_ = BitsPerPixel;
    Stride_ = Stride;
    Free_ = std::move(Pool);
    PoolSize_ = kInboxPoolSize;
    OldPending = std::exchange(Pending_, TFrame{});
    OldLast = std::exchange(Last_, TFrame{});
    return true;
}

void TSlaveInbox::Close()
{
    TFrame OldPending, OldLast;
    std::lock_guard<std::mutex> Lock(Mutex_);
    ++Generation_;
    Open_ = false;
    Free_.clear();
    PoolSize_ = 0;
    OldPending = std::exchange(Pending_, TFrame{});
    OldLast = std::exchange(Last_, TFrame{});
}

bool TSlaveInbox::IsOpen() const
{
    std::lock_guard<std::mutex> Lock(Mutex_);
    return Open_;
}

int TSlaveInbox::FrameBytes() const
{
    std::lock_guard<std::mutex> Lock(Mutex_);
    return Open_ ? Stride_ * Height_ : 0;
}

std::size_t TSlaveInbox::PoolSize() const
{
    std::lock_guard<std::mutex> Lock(Mutex_);
    return PoolSize_;
}

TSlaveInbox::TOffer TSlaveInbox::Offer(const TMuxFrameView& Frame, bool* FirstWrongSize)
{
    if (FirstWrongSize)
        *FirstWrongSize = false;
    TFrame Next;
    TBuffer Spare; // the pool buffer a copy goes into
    std::uint64_t Generation = 0;
    int Stride = 0;
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        if (!Open_)
            return TOffer::Closed;
        if (Pending_ || Filling_ || Free_.empty()) {
            ++DroppedBusy_;
            return TOffer::Busy;
        }
        // Only a frame of the slave's own geometry fits its buffers and
        // its stream's format.
        if (Frame.Width != Width_ || Frame.Height != Height_ || Frame.BitsPerPixel != BitsPerPixel_ ||
            !MuxPictureRow(Frame, 0) || !MuxPictureRow(Frame, Frame.Height - 1)) {
            if (FirstWrongSize && !WrongSizeReported_)
                *FirstWrongSize = true;
            WrongSizeReported_ = true;
            return TOffer::WrongSize;
        }
        Spare = std::move(Free_.back());
        Free_.pop_back();
        Filling_ = true;
        Generation = Generation_;
        Stride = Stride_;
    }
    const std::size_t Bytes = std::size_t(Stride) * std::size_t(Frame.Height);
    if (Frame.Native && !Frame.BottomUp && Frame.Stride == Stride) {
        // The slave's sample is read straight from the master's buffer, the
        // last row's padding included: it has to lie within the buffer.
        Next.Shared = platform::media::SharedFrameBuffer::share(Frame.Native);
        const auto Begin = reinterpret_cast<std::uintptr_t>(Next.Shared.data());
        const auto At = reinterpret_cast<std::uintptr_t>(Frame.Data);
        if (!Next.Shared.empty() && At >= Begin && At - Begin <= Next.Shared.size() &&
            Next.Shared.size() - (At - Begin) >= Bytes)
            Next.Bytes = Frame.Data;
        else
            Next.Shared.reset();
    }
    if (!Next) {
        Next.Copy = std::move(Spare);
        // The buffer is the master's alone until it is put in the slot.
        const auto Copy = Bytes >= kStreamingCopyBytes
                              ? &StreamingCopy
                              : +[](std::uint8_t* To, const std::uint8_t* From, std::size_t Length) {
                                    std::memcpy(To, From, Length);
                                };
        if (!Frame.BottomUp && Frame.Stride == Stride && Frame.Size >= Bytes) {
            // The rows lie as the slave's do: one copy, padding and all.
            Copy(Next.Copy->data(), Frame.Data, Bytes);
        } else {
            const std::size_t RowBytes = RowBytesOf(Frame);
            for (int Row = 0; Row < Frame.Height; ++Row)
                Copy(Next.Copy->data() + std::size_t(Row) * std::size_t(Stride), MuxPictureRow(Frame, Row),
                     RowBytes);
        }
        StreamingCopyDone();
        Next.Bytes = Next.Copy->data();
    }
    const bool WasShared = !Next.Shared.empty();
    std::lock_guard<std::mutex> Lock(Mutex_);
    Filling_ = false;
    if (!Open_ || Generation != Generation_)
        return TOffer::Closed;
    if (Spare)
        Free_.push_back(std::move(Spare));
    Pending_ = std::move(Next);
    ++Delivered_;
    if (WasShared)
        ++Shared_;
    return TOffer::Delivered;
}

bool TSlaveInbox::Take(std::uint8_t* Out, std::size_t Length)
{
    // Declared before the lock: a shared media buffer let go here goes back
    // to its pipeline after the lock is released.
    TFrame Shown;
    TFrame Current;
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        if (!Open_ || !Out || Length != std::size_t(Stride_) * std::size_t(Height_))
            return false;
        if (Pending_) {
            // The frame shown until now goes back to the pool (only this
            // thread ever read it, and it is done with it) or to the master's
            // pipeline.
            Shown = std::exchange(Last_, std::move(Pending_));
            Pending_ = TFrame{};
            if (Shown.Copy)
                Free_.push_back(std::move(Shown.Copy));
        }
        // A reference of this thread's own: a new opening may drop the slot's
        // while the bytes are read below.
        Current = Last_;
    }
    if (!Current)
        return false;
    std::memcpy(Out, Current.Bytes, Length);
    ++Taken_;
    return true;
}

// --- the engine ----------------------------------------------------------------------

TOrvexEngine* TOrvexEngine::FindEngineById(int Id) const
{
    const std::shared_ptr<TSyncManager> Sync = SyncManager();
    if (Id < 0 || !Sync)
        return nullptr;
    for (TOrvexEngineRuntime* Each : Sync->LiveEngines())
        if (Each != this && Each->UniqueID() == Id)
            return dynamic_cast<TOrvexEngine*>(Each);
    return nullptr;
}

bool TOrvexEngine::FetchGrabberMediaType()
{
    Multiplex->GrabberMediaType.reset();
    const TFilterRef& Grabber = OwnFilters_[std::size_t(slot_FrameGrabber)].Filter;
    if (!Grabber)
        return false;
    for (const TPinRef& Each : Grabber->pins())
        if (Each->direction() == PinDirection::Input && Each->connectedTo()) {
            Multiplex->GrabberMediaType = Each->connectionType();
            break;
        }
    if (!Multiplex->GrabberMediaType)
        return false;
    ShareMasterMediaType();
    return true;
}

bool TOrvexEngine::ShareMasterMediaType()
{
    if (Settings.MultiplexedRole != mr_MultiplexedMaster || !Multiplex->GrabberMediaType)
        return false;
    // Each slave keeps a copy of its own: the master's type is replaced at
    // its next build while a slave's graph may still run on it.
    for (const QPointer<TOrvex>& Slave : Multiplex->Slaves)
        if (Slave)
            Slave->Engine().Multiplex->MasterMediaType = Multiplex->GrabberMediaType;
    return true;
}

bool TOrvexEngine::LinkSlaves()
{
    if (Settings.MultiplexedRole != mr_MultiplexedMaster)
        return false;
    std::array<TMultiplexState::TSlot, 4> Slots;
    for (std::size_t Index = 0; Index < Slots.size(); ++Index) {
        const int Id = Surface.MultiplexedSlaveID[Index];
        Multiplex->Slaves[Index] = nullptr;
        if (Id == -1)
            continue;
        TOrvexEngine* Slave = FindEngineById(Id);
        if (!Slave || !Slave->Owner) {
            Trace("multiplexed slave " + std::to_string(Id) + " not found");
            continue;
        }
        Multiplex->Slaves[Index] = Slave->Owner;
        Slave->Multiplex->Master = Owner;
        Slave->Multiplex->MasterMediaType = Multiplex->GrabberMediaType;
        Slots[Index].Id = Id;
        Slots[Index].Life = Slave->Life();
        Slots[Index].Inbox = Slave->Multiplex->Inbox;
    }
    std::lock_guard<std::mutex> Lock(Multiplex->SlotsMutex);
    Multiplex->Slots = std::move(Slots);
    return true;
}

bool TOrvexEngine::AnySlaveDetectsMotion() const
{
    if (Settings.MultiplexedRole != mr_MultiplexedMaster)
        return false;
    for (std::size_t Index = 0; Index < Multiplex->Slaves.size(); ++Index) {
        const int Id = Surface.MultiplexedSlaveID[Index];
        const TOrvexEngine* Slave =
            Multiplex->Slaves[Index] ? &Multiplex->Slaves[Index]->Engine() : FindEngineById(Id);
        if (Slave && Slave->Settings.MotionDetector_Enabled)
            return true;
    }
    return false;
}

void TOrvexEngine::MultiplexedPostBuild()
{
    // Only a master hands its grabber's type on. Reading it before the graph
    // runs asks the whole chain upstream of the grabber for its caps, a cost
    // every other start would pay for nothing.
    Multiplex->GrabberMediaType.reset();
    if (Settings.MultiplexedRole != mr_MultiplexedMaster)
        return;
    FetchGrabberMediaType();
    const int State = EngineState.load();
    if (State == es_Preview || State == es_Recording)
        LinkSlaves();
}

void TOrvexEngine::MultiplexedFrameCallback(const TFrameArgs& Args)
{
    if (Destroying.load() || !(GraphActive.load() || FramePipeline->EndingStreams.load()) || !Args.Frame ||
        Args.Frame->isNull())
        return;
    const platform::Frame& Frame = *Args.Frame;
    {
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        UpdateFrameTimes(FramePipeline->CurrentSlot, Args.StartTime, true);
    }
    TMuxFrameView View;
    View.Data = Frame.data();
    View.Size = Args.DataLength > 0 ? std::size_t(Args.DataLength) : 0;
    View.Width = Frame.width();
    View.Height = Frame.height();
    View.Stride = Frame.stride();
    View.BitsPerPixel = Frame.bitsPerPixel();
    View.BottomUp = Frame.bottomUp();
    View.Native = Args.NativeBuffer;
    const int Index = MultiplexedCameraIndex(View);
    if (Index < 0 || IsMultiplexedMarker(View))
        return;
    std::shared_ptr<TSlaveInbox> Inbox;
    {
        std::lock_guard<std::mutex> Lock(Multiplex->SlotsMutex);
        Inbox = Multiplex->Slots[std::size_t(Index)].Inbox.lock();
    }
    if (!Inbox)
        return;
    bool FirstWrongSize = false;
    if (Inbox->Offer(View, &FirstWrongSize) == TSlaveInbox::TOffer::WrongSize && FirstWrongSize)
        logWarning(kLog, "a " + std::to_string(View.Width) + " x " + std::to_string(View.Height) +
                             " frame of " + std::to_string(View.BitsPerPixel) + " bits for camera " +
                             std::to_string(Index) +
                             " does not fit its slave's stream; such frames are dropped");
}

namespace {

std::int32_t SlaveMediaType(void* User, TorvexNewMediaType* Type, std::uint8_t* DeleteIt) noexcept
{
    auto* Engine = static_cast<TOrvexEngine*>(User);
    try {
        media::TakeOver(Engine);
        if (!Type || Engine->Destroying.load() || Engine->Multiplex->SlaveCaps.empty())
            return TORVEX_E_FAIL;
        // The element frees the text with free().
        char* Caps = static_cast<char*>(std::malloc(Engine->Multiplex->SlaveCaps.size() + 1));
        if (!Caps)
            return TORVEX_E_OUTOFMEMORY;
        std::memcpy(Caps, Engine->Multiplex->SlaveCaps.c_str(), Engine->Multiplex->SlaveCaps.size() + 1);
        Type->Caps = Caps;
        Type->SampleSize = 0;
        if (DeleteIt)
            *DeleteIt = 1;
        return TORVEX_S_OK;
    } catch (...) {
        logError(kLog, "the slave's stream format could not be given");
        return TORVEX_E_FAIL;
    }
}

std::int32_t SlaveFill(void* User, std::uint8_t* Buffer, std::int32_t Length, std::uint8_t*,
                       std::int32_t*) noexcept
{
    auto* Engine = static_cast<TOrvexEngine*>(User);
    try {
        media::TakeOver(Engine);
        // Before the first frame, and while going away, nothing is sent: a
        // frame nobody wrote never reaches the picture.
        if (Engine->Destroying.load() || Length <= 0 ||
            !Engine->Multiplex->Inbox->Take(Buffer, std::size_t(Length)))
            return TORVEX_S_FALSE;
        if (Engine->Build.FrameGrabber == fg_Disabled)
            Engine->CountSuppliedFrame();
        return TORVEX_S_OK;
    } catch (...) {
        logError(kLog, "the slave's frame could not be filled");
        return TORVEX_S_FALSE;
    }
}

} // namespace

bool TOrvexEngine::CreateSlavePushSource()
{
    if (Report(!Multiplex->MasterMediaType, sev_Error, "multiplexed master not running",
               e_not_multiplexed_master))
        return false;
    const MediaType& Type = *Multiplex->MasterMediaType;
    const int Width = Type.bitmap.biWidth;
    const int Height = Type.bitmap.biHeight < 0 ? -Type.bitmap.biHeight : Type.bitmap.biHeight;
    const int Bits = Type.bitmap.biBitCount;
    const double Rate = Build.MultiplexedSlaveFrameRate / 100.0;
    if (Report(!(Rate > 0), sev_Error, "the multiplexed slave frame rate must be above 0",
               e_value_out_of_range))
        return false;
    const std::optional<std::string> Caps = media::CapsFromMediaType(Type);
    // The push source of an earlier build goes first (its streaming thread
    // joined): the inbox and the format below are what it reads.
    ReleaseOwnFilter(slot_PushSource);
    if (Report(!Caps || !Multiplex->Inbox->Open(Width, Height, Bits, int(platform::dibStride(Width, Bits))),
               sev_Error,
               "the multiplexed master's format (" + std::to_string(Width) + " x " + std::to_string(Height) +
                   ", " + std::to_string(Bits) + " bits) cannot be passed on",
               e_not_multiplexed_master))
        return false;
    Multiplex->SlaveCaps = *Caps;

    PushSourceSettings Push{};
    Push.UserData = this;
    Push.FrameRate = Rate;
    Push.MediaTypeCallback = &SlaveMediaType;
    Push.FillCallback = &SlaveFill;
    return AddPushSourceFilter(Push);
}

} // namespace quorvid::orvex
