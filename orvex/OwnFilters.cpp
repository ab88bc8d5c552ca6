// The engine's own filters: grabbers created through the filter library's
// loader, their control blocks filled, spliced into a branch; and the C
// callbacks the grabbers call on GStreamer's streaming threads, each a
// boundary that no exception crosses.

#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <cstring>

#include "orvex/Orvex.h"
#include "orvex/Player.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/Startup.h"
#include "platform/log/Log.h"
#include "platform/media/Caps.h"
#include "platform/media/HandOver.h"

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog("orvex.grabber");

} // namespace

// What a grabber's UserData points at: the engine, the grabber's interface,
// and per-grabber scratch of its streaming thread.
struct TGrabberContext {
    // The engine every callback forwards to; it is set before the context is stored in the block,
    // so a callback never finds it null.
    TOrvexEngine* Engine = nullptr;
    // The grabber's own interface from the handler; PublishProcessing and SyncDecoding do nothing
    // while it is null.
    IGrabberControl* Control = nullptr;
    int Kind = -1;
    // Picks SampleCallbackAsync or SampleCallbackSync in OnSample; it is copied from
    // Settings.SampleCaptureAsyncEvent when the grabber is made, so a later change of that setting
    // reaches only grabbers created afterwards.
    bool AsyncSamples = true;
    // The frame grabber of a multiplexed master's preview or recording: its
    // frames go to the slaves instead of the frame pipeline.
    bool MultiplexedMaster = false;
    // The player's frame grabber, which may let the decoder's frames through.
    bool PlayerFrames = false;
    // The ProcessingGeneration_ value last pushed to the grabber; PublishProcessing compares
    // against it so unchanged settings cost one atomic load per frame.
    std::uint32_t PublishedGeneration = 0; // streaming thread only
    // The input's type, converted once per caps change (streaming thread only).
    std::string CapsText;
    // The MediaType converted from CapsText; it stays empty when the conversion fails, and TypeOf
    // then yields null until the caps text changes.
    std::optional<MediaType> Type;

    // Recovers the context CreateGrabber stored in the block's UserData; a null block gives null,
    // and every callback returns early on that.
    static TGrabberContext* Of(GrabberControlBlock* Block)
    {
        return Block ? static_cast<TGrabberContext*>(TorvexLoad(Block->UserData)) : nullptr;
    }

    // Converts a caps string only when it differs from the previous one, so a stream with steady
    // caps is parsed once. The pointer returned stays valid until the next caps change on the same
    // thread.
    const MediaType* TypeOf(const TorvexMediaType* Caps)
    {
        if (!Caps || !Caps->Caps)
            return nullptr;
        if (CapsText != Caps->Caps) {
            CapsText = Caps->Caps;
            Type = media::MediaTypeFromCaps(CapsText);
        }
        return Type ? &*Type : nullptr;
    }

    // The engine's video-processing settings, published to the grabber when
    // they changed since its last frame.
    void PublishProcessing()
    {
        // The engine bumps this counter when the settings change; a grabber catches up at its next
        // frame, whatever number of changes came in between.
        const std::uint32_t Generation = Engine->ProcessingGeneration_.load();
        if (Generation == PublishedGeneration || !Control)
            return;
        PublishedGeneration = Generation;
        // One snapshot, so the block never mixes values from two different settings updates.
        const TVideoProcessing P = Engine->VideoProcessing();
        VideoProcessingBlock Block{};
        Block.Brightness = P.Brightness;
        Block.Contrast = P.Contrast;
        Block.Saturation = P.Saturation;
        Block.Hue = P.Hue;
        Block.GrayScale = P.GrayScale;
        Block.InvertColors = P.InvertColors;
        Block.LineDoubling = P.LineDoubling;
        Block.FlipHorizontal = P.FlipHorizontal;
        Block.FlipVertical = P.FlipVertical;
        Block.ColorWorkEnabled = P.ColorWorkEnabled();
        Control->SetVideoProcessing(Control, &Block);
    }

    // Asks the grabber for RGB again once something draws on or reads every
    // frame, and for the decoder's frames once nothing does. Called from the
    // GUI thread and after each frame; both store the same wish, and a
    // second renegotiation for it changes nothing.
    void SyncDecoding(GrabberControlBlock* Block)
    {
        if (!PlayerFrames || !Control || !Block)
            return;
        // Stored as a byte in the block: 1 lets the decoder's frames through untouched, 0 asks for
        // RGB again.
        const std::uint8_t Wanted = Engine->FramesMayStayDecoded() ? 1 : 0;
        // Both threads call this; when the stored wish already matches, returning here avoids a
        // renegotiation for every frame.
        if (TorvexLoad(Block->KeepDecoded) == Wanted)
            return;
        TorvexStore(Block->KeepDecoded, Wanted);
        GrabberControlBlock* Same = nullptr;
        // Asking again for GRB_RGB makes the grabber renegotiate, reading the KeepDecoded just
        // stored; the reported block is not needed.
        Control->SetKind(Control, GRB_RGB, &Same);
    }
};

namespace {

// Maps the grabber's RGB format to the frame wrapper's pixel format; any other value, fgf_RGB24
// among them, is treated as 24-bit BGR.
platform::PixelFormat PixelFormatOf(std::int32_t Format)
{
    switch (Format) {
    case fgf_RGB32:
        return platform::PixelFormat::BGRA32;
    case fgf_RGB565:
        return platform::PixelFormat::RGB565;
    case fgf_RGB555:
        return platform::PixelFormat::RGB555;
    case fgf_RGB8:
        return platform::PixelFormat::Indexed8;
    default:
        return platform::PixelFormat::BGR24;
    }
}

// Two paths: a frame in the decoder's own format (fgf_Decoded) passes on only its native buffer
// and caps, while an RGB frame is wrapped in place, given its palette and handed to the
// multiplexing or the normal frame callback. The try block keeps exceptions out of the filter
// library's C caller.
void OnFrame(GrabberControlBlock* Block, std::int64_t StartTime, std::int64_t StopTime,
             const TorvexSample* Sample, std::int32_t DataLength, TorvexFrameView* View) noexcept
{
    try {
        TGrabberContext* Context = TGrabberContext::Of(Block);
        if (!Context || !View || !View->Data)
            return;
        // Every callback does this before touching the engine, matching the HandOver at the end of
        // CreateGrabber.
        media::TakeOver(Context->Engine);
        if (View->RGBFormat == fgf_Decoded) {
            TOrvexEngine::TFrameArgs Args;
            Args.StartTime = StartTime;
            Args.StopTime = StopTime;
            Args.EngineMark = TorvexLoad(Block->EngineMark) != 0;
            Args.NativeBuffer = Sample ? Sample->Native : nullptr;
            Args.NativeCaps = View->NativeCaps;
            // A decoded frame is useful only with both its buffer and its caps; without them it is
            // dropped, but the decoding wish below is still checked.
            if (Args.NativeBuffer && Args.NativeCaps)
                Context->Engine->FrameCallback(Args);
            Context->SyncDecoding(Block);
            return;
        }
        // Only RGB frames go through the grabber's colour work, so the settings are published just
        // on this path.
        Context->PublishProcessing();
        // The frame's own pixels, wrapped without a copy; a frame the grabber
        // may not change gets no overlay (the wrap is then read-only in use).
        platform::Frame Frame = platform::Frame::wrap(View->Data, View->Width, View->Height,
                                                      PixelFormatOf(View->RGBFormat), View->Stride, false);
        if (Frame.isNull())
            return;
        // An 8-bit frame needs its colour table. Each 32-bit palette entry is split low byte
        // first; 0x00FF8040, for example, gives 0x40, 0x80, 0xFF and 0x00, in the order of the
        // ColorQuad's fields.
        if (View->Palette && Frame.format() == platform::PixelFormat::Indexed8) {
            auto& Table = Frame.colorTable();
            Table.resize(256);
            for (std::size_t I = 0; I < 256; ++I) {
                const std::uint32_t Entry = View->Palette[I];
                Table[I] = platform::ColorQuad{std::uint8_t(Entry), std::uint8_t(Entry >> 8),
                                               std::uint8_t(Entry >> 16), std::uint8_t(Entry >> 24)};
            }
        }
        TOrvexEngine::TFrameArgs Args;
        Args.Frame = &Frame;
        Args.StartTime = StartTime;
        Args.StopTime = StopTime;
        // The bytes that are the frame: never more than the view reaches.
        Args.DataLength = std::min(DataLength, View->DataSize);
        // Zero for a pre-grabber (see InsertGrabber), so the engine can tell frames that only
        // served drawing from those it hands over.
        Args.EngineMark = TorvexLoad(Block->EngineMark) != 0;
        Args.Header = &View->Header;
        Args.NativeBuffer = Sample ? Sample->Native : nullptr;
        // A multiplexed master's frames feed its slaves and do not enter the frame pipeline.
        if (Context->MultiplexedMaster)
            Context->Engine->MultiplexedFrameCallback(Args);
        else
            Context->Engine->FrameCallback(Args);
        // Runs after the frame is handed over, so a handler or overlay set during this frame
        // switches the grabber from the next one.
        Context->SyncDecoding(Block);
    } catch (const std::exception& Error) {
        logError(kLog, std::string("frame callback: ") + Error.what());
    } catch (...) {
        logError(kLog, "frame callback failed");
    }
}

// The sample's format is taken from the caps through the context's cache; Format is null when the
// caps are missing or cannot be converted.
void OnSample(GrabberControlBlock* Block, std::int32_t IsVideo, const TorvexSample* Sample,
              const TorvexMediaType* MediaType, std::int64_t StartTime, std::int64_t StopTime) noexcept
{
    try {
        TGrabberContext* Context = TGrabberContext::Of(Block);
        if (!Context || !Sample)
            return;
        media::TakeOver(Context->Engine);
        TOrvexEngine::TSampleArgs Args;
        Args.IsVideo = IsVideo != 0;
        Args.Buffer = Sample->Buffer;
        Args.BufferSize = Sample->BufferSize;
        Args.DataLength = Sample->DataLength;
        Args.Format = Context->TypeOf(MediaType);
        Args.StartTime = StartTime;
        Args.StopTime = StopTime;
        if (Context->AsyncSamples)
            Context->Engine->SampleCallbackAsync(Args);
        else
            Context->Engine->SampleCallbackSync(Args);
    } catch (...) {
        logError(kLog, "sample callback failed");
    }
}

// Carries only whether the stream is video and the sample's times; the sample itself is not passed
// on.
void OnNotify(GrabberControlBlock* Block, std::int32_t IsVideo, const TorvexSample* Sample,
              std::int64_t StartTime, std::int64_t StopTime) noexcept
{
    try {
        (void)Sample;
        if (TGrabberContext* Context = TGrabberContext::Of(Block)) {
            media::TakeOver(Context->Engine);
            Context->Engine->NotifyCallback(IsVideo != 0, StartTime, StopTime);
        }
    } catch (...) {
        logError(kLog, "notify callback failed");
    }
}

// Both the context and the date must be present; otherwise the call is ignored.
void OnDVDateTime(GrabberControlBlock* Block, TorvexDVDateTime* DateTime) noexcept
{
    try {
        TGrabberContext* Context = TGrabberContext::Of(Block);
        if (Context && DateTime) {
            media::TakeOver(Context->Engine);
            Context->Engine->DVDateTimeCallback(*DateTime);
        }
    } catch (...) {
        logError(kLog, "DV date callback failed");
    }
}

} // namespace

// Ignores slots outside the table, removes the filter from the graph only while it is still in it,
// and clears the slot in either case.
void TOrvexEngine::ReleaseOwnFilter(int Slot)
{
    if (Slot < 0 || Slot >= kOwnFilterSlots)
        return;
    TOwnFilter& Own = OwnFilters_[std::size_t(Slot)];
    if (Own.Filter && FilterGraph && Own.Filter->inGraph())
        FilterGraph->removeFilter(Own.Filter);
    Own.Clear();
}

// Replaces whatever the slot held, creates the grabber through the filter library ("TOrvex" for
// RGB, "TOrvexNM" for the other kinds) and fills its control block before the graph sees it. On
// failure the slot is left empty and false is returned.
bool TOrvexEngine::CreateGrabber(int Kind, int RGBFormat, int Slot)
{
    if (Slot < 0 || Slot >= kOwnFilterSlots || !FilterGraph)
        return false;
    ReleaseOwnFilter(Slot);
    TOwnFilter& Own = OwnFilters_[std::size_t(Slot)];
    const std::string Name = RandomName(filters::GrabberKindName(Kind));
    const bool Made =
        filters::CreateGrabber(this, Kind, Kind == GRB_RGB ? "TOrvex" : "TOrvexNM", Own.Handler, ImageSource);
    if (!Made) {
        Own.Clear();
        Report(true, sev_LogOnly, "insert grabber filter", e_failed);
        return false;
    }
    GrabberControlBlock* Block = Own.Handler.Block();
    // The slot holds the context only once the graph has accepted the filter; until then, only
    // this local keeps it alive.
    auto Context = std::make_shared<TGrabberContext>();
    Context->Engine = this;
    Context->Control = Own.Handler.GrabberControl();
    Context->Kind = Kind;
    Context->AsyncSamples = Settings.SampleCaptureAsyncEvent;
    const int State = EngineState.load();
    // Decided once, from the state at creation: an RGB frame grabber of a multiplexing master
    // during preview or recording. A grabber made in any other state never feeds slaves.
    Context->MultiplexedMaster = Kind == GRB_RGB && Slot == slot_FrameGrabber &&
                                 Settings.MultiplexedRole == mr_MultiplexedMaster &&
                                 (State == es_Preview || State == es_Recording);
    // Only the player's RGB frame grabber may let decoded frames through (see SyncDecoding).
    Context->PlayerFrames = Kind == GRB_RGB && Slot == slot_FrameGrabber && State == es_Player;
    // The block is filled before the grabber joins the graph, so its first
    // frame finds everything in place.
    TorvexStore(Block->UserData, static_cast<void*>(Context.get()));
    TorvexStore(Block->FrameCallback, TorvexFrameCallback(&OnFrame));
    TorvexStore(Block->SampleCallback, TorvexSampleCallback(&OnSample));
    TorvexStore(Block->NotifyCallback, TorvexNotifyCallback(&OnNotify));
    TorvexStore(Block->DVDateTimeCallback, TorvexDVDateTimeCallback(&OnDVDateTime));
    TorvexStore(Block->SampleCallbackEnabled, std::uint8_t(1));
    TorvexStore(Block->NotifyCallbackEnabled, std::uint8_t(1));
    TorvexStore(Block->DVDateTimeCallbackEnabled, std::uint8_t(1));
    // 1 marks frames as the ones to hand over; InsertGrabber sets it back to 0 for a 24-bit
    // pre-grabber.
    TorvexStore(Block->EngineMark, std::uint8_t(1));
    TorvexStore(Block->DibBufferCount, std::int32_t(5));
    TorvexStore(Block->Hold, std::uint8_t(0));
    TorvexStore(Block->ClearOnce, std::uint8_t(0));
    TorvexStore(Block->Stride, std::int32_t(0));
    TorvexStore(Block->AcceptAnyRGB, std::uint8_t(0));
    TorvexStore(Block->NoDibAllocator, std::uint8_t(0));
    TorvexStore(Block->RGBFormat, std::int32_t(RGBFormat));
    // The first publish, so the grabber holds the current colour settings before its first frame.
    Context->PublishProcessing();

    std::string Error;
    Own.Filter = FilterGraph->addElement(Own.Handler.Filter(), Name, &Error);
    if (!Own.Filter) {
        Own.Clear();
        WriteLog('\0', kLogRed, "the graph refused " + Name + ": " + Error);
        Report(true, sev_LogOnly, "insert grabber filter", e_failed);
        return false;
    }
    Own.Context = std::move(Context);
    Own.Kind = Kind;
    // Pairs with the TakeOver that each callback makes on its streaming thread.
    media::HandOver(this);
    return true;
}

// Splices a grabber after PinVar and, on success, leaves PinVar at the grabber's output. It may
// also add a 24-bit pre-grabber in front and, for sc_AfterOnDraw, a sample grabber behind. On any
// failure the graph and PinVar go back to what they were, and false is returned.
bool TOrvexEngine::InsertGrabber(TPinRef& PinVar, int Kind, const MediaType* Type, int Slot, int RGBFormat)
{
    if (Slot < 0 || Slot >= kOwnFilterSlots)
        return false;
    // Snapshots for the rollback: the pin to restore, and the filters present before, so anything
    // added since can be removed.
    const TPinRef Original = PinVar;
    const std::vector<TFilterRef> Before = FilterGraph ? FilterGraph->filters() : std::vector<TFilterRef>{};
    bool PreGrabber = false;
    // The slot test keeps the nested call below from asking for yet another pre-grabber; motion
    // detection skips the drawing step.
    if (Kind == GRB_RGB && Slot != slot_RGB24Grabber && !Build.MotionDetection) {
        UpdateOverlayNeeded();
        const bool Processing = VideoProcessing().ColorWorkEnabled();
        // Overlays and the colour work draw on 24-bit frames: a 16- or 8-bit
        // frame grabber gets them from a 24-bit grabber in front of it.
        if ((OverlayNeeded.load() || Processing) && RGBFormat > fgf_RGB24 &&
            InsertGrabber(PinVar, GRB_RGB, Type, slot_RGB24Grabber, fgf_RGB24)) {
            PreGrabber = true;
            // That grabber only serves the drawing; frames are handed over by
            // the one behind it.
            if (GrabberControlBlock* Block = OwnFilters_[std::size_t(slot_RGB24Grabber)].Handler.Block())
                TorvexStore(Block->EngineMark, std::uint8_t(0));
            // The exact type applied to the pre-grabber's input only; the grabber behind it links
            // with ConnectPins, which may add converters.
            Type = nullptr;
        }
    }
    auto Fail = [&] {
        ReleaseOwnFilter(Slot);
        // The pre-grabber goes with the grabber it served, so no stray
        // converter stays in the branch, and the branch ends where it began.
        if (PreGrabber)
            ReleaseOwnFilter(slot_RGB24Grabber);
        // So do the converters their links needed: the branch ends where it began.
        if (FilterGraph)
            for (const TFilterRef& Each : FilterGraph->filters())
                if (std::find(Before.begin(), Before.end(), Each) == Before.end())
                    FilterGraph->removeFilter(Each);
        // The starting pin is freed from whatever the failed link attached to it.
        if (Original && Original->connectedTo())
            Original->disconnect();
        PinVar = Original;
        Report(true, sev_LogOnly, "insert grabber filter", e_failed);
        return false;
    };
    if (!CreateGrabber(Kind, RGBFormat, Slot))
        return Fail();
    TOwnFilter& Own = OwnFilters_[std::size_t(Slot)];
    const TPinRef Input = FirstFreePin(Own.Filter, PinDirection::Input);
    const TPinRef Output = FirstFreePin(Own.Filter, PinDirection::Output);
    if (!Input || !Output)
        return Fail();
    // With a type the link is made directly in that type; without one, ConnectPins may add
    // converters between the pins.
    const bool Connected =
        Type ? FilterGraph->connectDirect(PinVar, Input, Type) : ConnectPins(PinVar, Input);
    if (!Connected)
        return Fail();
    PinVar = Output;
    // The sample grabber after drawing takes the same RGB format. If it fails, its own rollback
    // has already run, and this one then removes the frame grabber and any pre-grabber as well.
    if (Kind == GRB_RGB && Slot == slot_FrameGrabber && Settings.SampleCapture_Video == sc_AfterOnDraw &&
        !InsertGrabber(PinVar, GRB_Sample, nullptr, slot_VideoSample, RGBFormat))
        return Fail();
    return true;
}

// Decoded frames may pass only when the player chose a decoded picture format, the engine is not
// being destroyed and has an owner, and nothing draws on or reads every frame: no overlay text or
// shape, no overlay handler, no colour work, flip or line doubling.
bool TOrvexEngine::FramesMayStayDecoded() const
{
    if (Player->DecodedPictureFormat.load() == platform::PixelFormat::Invalid || Destroying.load() || !Owner)
        return false;
    const auto Current = Overlay.Current();
    if (Current->TextEnabled || Current->ShapeEnabled || Owner->OnFrameOverlayUsingDC ||
        Owner->OnFrameOverlayUsingDIB || Owner->OnFrameOverlayUsingVIDEOHDR)
        return false;
    const TVideoProcessing P = VideoProcessing();
    return !P.ColorWorkEnabled() && !P.FlipHorizontal && !P.FlipVertical && !P.LineDoubling;
}

// Called on the GUI thread; does nothing until the frame-grabber slot holds a context.
void TOrvexEngine::SyncGrabberDecoding()
{
    TOwnFilter& Own = OwnFilters_[std::size_t(slot_FrameGrabber)];
    if (Own.Context)
        Own.Context->SyncDecoding(Own.Handler.Block());
}

// Loads and links one transform after PinVar: slot 0 deinterlaces at half size without rotating,
// slot 1 rotates by the set rotation. Whatever the slot held is removed first. On success PinVar
// becomes the transform's output.
bool TOrvexEngine::InsertLocalTransform(TPinRef& PinVar, bool Deinterlace)
{
    if (!PinVar || !FilterGraph)
        return false;
    TOwnFilter& Own = TransformFilters[Deinterlace ? 0 : 1];
    if (Own.Filter && Own.Filter->inGraph())
        FilterGraph->removeFilter(Own.Filter);
    Own.Clear();
    const std::string Name = RandomName("TrnfFltr");
    if (!filters::LoadLocalFilter(this, filters::kFilterTempTag, Name, Own.Handler, filters::kTransformExport,
                                  ImageSource))
        return false;
    ITransformControl* Control = filters::QueryTransformControl(Own.Handler.Unknown());
    TransformSettings Wanted{};
    // The filter's current settings are kept; only the fields set below are changed.
    if (Control)
        Control->GetSettings(Control, &Wanted);
    Wanted.Rotation = Deinterlace ? rt_0_deg : Settings.VideoProcessing_Rotation;
    Wanted.HalfSize = Deinterlace ? 1 : 0;
    Wanted.CallbackMode = 0;
    Wanted.InputSubtype = Guid{};
    // Report returns its condition, so a missing interface or a nonzero result from SetSettings
    // takes the error path.
    if (Report(!Control || Control->SetSettings(Control, &Wanted) != 0, sev_Error,
               "cannot load filter TOrvexTransform", e_load_filter)) {
        Own.Clear();
        return false;
    }
    std::string Error;
    Own.Filter = FilterGraph->addElement(Own.Handler.Filter(), Name, &Error);
    const TPinRef Input = Own.Filter ? FirstFreePin(Own.Filter, PinDirection::Input) : nullptr;
    const TPinRef Output = Own.Filter ? FirstFreePin(Own.Filter, PinDirection::Output) : nullptr;
    // A filter the graph refused leaves Input null, so this test also covers a failed addElement.
    if (!Input || !Output || !ConnectPins(PinVar, Input)) {
        WriteLog('\0', kLogRed, "ERROR: the transform filter could not be inserted " + Error);
        if (Own.Filter)
            FilterGraph->removeFilter(Own.Filter);
        Own.Clear();
        return false;
    }
    PinVar = Output;
    return true;
}

// The deinterlacer goes first, then the rotator. Only di_HalfSize inserts a transform here, and
// with rt_0_deg no rotator is added, so PinVar is returned unchanged.
bool TOrvexEngine::InsertLocalTransforms(TPinRef& PinVar)
{
    if (Settings.VideoProcessing_Deinterlacing == di_HalfSize && !InsertLocalTransform(PinVar, true))
        return false;
    return Settings.VideoProcessing_Rotation == rt_0_deg || InsertLocalTransform(PinVar, false);
}

} // namespace quorvid::orvex
