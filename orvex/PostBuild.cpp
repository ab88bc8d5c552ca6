// The step after the build phases that makes a graph runnable (its event
// hand-over, clock, writer set-up and the reports about what was built), and
// the small blocks the engine's stages share: holding a recording through the
// grabbers and the device-index check.

#include "orvex/OrvexEngine.h"

#include <deque>
#include <filesystem>
#include <set>

#include "orvex/FramePipeline.h"
#include "orvex/Orvex.h"
#include "orvex/devices/MediaTypes.h"
#include "orvex/frames/CaptureFileNames.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "platform/base/Text.h"
#include "platform/media/GraphElements.h"

namespace quorvid::orvex {

bool TOrvexEngine::QueryGraphInterfaces(bool ForPreview, bool AudioRecordingTag)
{
    (void)AudioRecordingTag;
    const int State = EngineState.load();
    if (State != es_Reencoding) {
        ApplySpeakerLevels();
        MuteSpeaker();
        // The quality, key-frame and bit-rate settings of the compressor are
        // put onto the encoder's properties by the compression settings.
        ReadFrameRate();
        WriteLog('\0', kLogGrey, "find dropped frames interface");
    }
    if (Report(!FilterGraph, sev_Error, "get control interface", e_get_interface))
        return false;
    EndFreeTeeOutputs();
    // The bus hand-over: the graph's events reach the component's window as
    // posted notices, taken on the GUI thread.
    WriteLog('\0', kLogGrey, "get Event ex interface");
    SetGraphClock();
    if (State != es_Reencoding) {
        MultiplexedPostBuild();
        LogGraphTree();
        UpdateOverlayNeeded();
        // The display windows take the renderers the build put in.
        AttachDisplays();
    }
    ConfigureAviMux(true);
    if (ForPreview)
        NoGrabberRuns =
            !OwnFilters_[std::size_t(slot_FrameNotify)].Filter && Build.FrameGrabber == fg_Disabled;
    if (State == es_Recording) {
        const bool GrabberOnRecording =
            Build.FrameGrabber == fg_BothStreams || Build.FrameGrabber == fg_CaptureStream;
        Report(GrabberOnRecording, sev_Warning,
               "The frame grabber requires CPU and can cause dropped frames or jerky preview. If you do not "
               "need "
               "graphics overlays or video processing in the video clip, disable it or set it on the preview "
               "stream only.",
               w_frame_grabber_requires_CPU);
        std::string Selected;
        if (Settings.VideoSubtype > 0 && SelectedSubtypeText(Selected)) {
            std::string Text =
                "selected subtype: " + std::string(platform::trimBlanks(Selected)) +
                "\r\nrecording subtype: " +
                (RecordedVideoSubtypeKnown ? SubtypeName(media::GuidToText(RecordedVideoSubtype))
                                           : std::string("?"));
            if (GrabberOnRecording)
                Text += "\r\n(the subtype has been overridden because frame grabber is used on the recording "
                        "stream, it must be set to \"fg_Disabled\" or \"fg_PreviewStream\" to record in the "
                        "desired video subtype)";
            Report(true, sev_Info, Text, i_recording_videosubtype);
        }
    }
    return true;
}

void TOrvexEngine::EndFreeTeeOutputs()
{
    // A Smart Tee's output that no branch took (the stream control in front
    // of a writer uses only its capture side) would stop its stream as
    // not linked, and the end of stream with it: it ends in a null renderer.
    for (const TFilterRef& Each : FilterGraph->filters()) {
        if (Each->factoryName() != media::kSmartTeeFactory)
            continue;
        for (const TPinRef& Out : Each->pins())
            if (Out->direction() == PinDirection::Output && !Out->connectedTo() && !Out->isRequestSlot()) {
                TPinRef Free = Out;
                InsertNullRenderer(Free);
            }
    }
}

bool TOrvexEngine::SetGraphClock()
{
    // Outside the player the pipeline's own clock is the reference that
    // stamps the frames (read through the running graph).
    return FilterGraph != nullptr;
}

void TOrvexEngine::LogGraphTree()
{
    if (!IsLogSwitchedOn() || !FilterGraph)
        return;
    std::set<const Filter*> Named;
    auto Walk = [&](const TFilterRef& Start) {
        std::deque<TFilterRef> Todo;
        if (Start)
            Todo.push_back(Start);
        while (!Todo.empty()) {
            TFilterRef Current = Todo.front();
            Todo.pop_front();
            if (!Current || !Named.insert(Current.get()).second)
                continue;
            WriteLog('\0', kLogGrey, Current->name());
            for (const auto& Each : Current->pins())
                if (const TPinRef Peer = Each->connectedTo())
                    if (TFilterRef Next = Peer->filter())
                        Todo.push_back(Next);
        }
    };
    WriteLog('\0', kLogGrey, "video tree");
    Walk(VideoSourceFilter);
    WriteLog('\0', kLogGrey, "video tree end");
    WriteLog('\0', kLogGrey, "audio tree");
    Walk(AudioSourceFilter);
    WriteLog('\0', kLogGrey, "audio tree end");
    WriteLog('\0', kLogGrey, "UNC");
    for (const auto& Each : FilterGraph->filters())
        if (!Named.count(Each.get()))
            WriteLog('\0', kLogGrey, Each->name());
    WriteLog('\0', kLogGrey, "UNC end");
}

// --- holding a recording -----------------------------------------------------------

bool TOrvexEngine::PauseRecordingHold()
{
    if (!GraphActive.load())
        return false;
    bool Changed = false;
    if (GrabberControlBlock* Block = OwnFilters_[std::size_t(slot_VideoHold)].Handler.Block())
        if (TorvexLoad(Block->Hold) == 0) {
            TorvexStore(Block->Hold, std::uint8_t(1));
            Graph* Running = FramePipeline->ClockGraph.load();
            const auto Now = Running ? Running->referenceTime() : std::nullopt;
            HoldTime = Now ? *Now : 0;
            FramePipeline->RecordingHeld = true;
            Changed = true;
        }
    if (GrabberControlBlock* Block = OwnFilters_[std::size_t(slot_AudioHold)].Handler.Block())
        if (TorvexLoad(Block->Hold) == 0) {
            TorvexStore(Block->Hold, std::uint8_t(1));
            Changed = true;
        }
    return Changed;
}

bool TOrvexEngine::ResumeRecordingHold()
{
    bool Changed = false;
    for (int Slot : {int(slot_VideoClear), int(slot_AudioClear)})
        if (GrabberControlBlock* Block = OwnFilters_[std::size_t(Slot)].Handler.Block())
            TorvexStore(Block->ClearOnce, std::uint8_t(1));
    if (GrabberControlBlock* Block = OwnFilters_[std::size_t(slot_VideoHold)].Handler.Block())
        if (TorvexLoad(Block->Hold) != 0) {
            Graph* Running = FramePipeline->ClockGraph.load();
            const auto Now = Running ? Running->referenceTime() : std::nullopt;
            if (Now && HoldTime > 0 && *Now > HoldTime)
                FramePipeline->TotalHeldTime += *Now - HoldTime;
            HoldTime = 0;
            FramePipeline->RecordingHeld = false;
            // The held frames are gone: the encoder starts afresh from a key
            // frame, which the hold grabber waits for.
            if (VideoCompressorFilter)
                VideoCompressorFilter->requestKeyFrame();
            TorvexStore(Block->Hold, std::uint8_t(0));
            Changed = true;
        }
    if (GrabberControlBlock* Block = OwnFilters_[std::size_t(slot_AudioHold)].Handler.Block())
        if (TorvexLoad(Block->Hold) != 0) {
            TorvexStore(Block->Hold, std::uint8_t(0));
            Changed = true;
        }
    return Changed;
}

// --- small blocks -----------------------------------------------------------------------

bool TOrvexEngine::CheckDeviceIndex(int Index, int Count, const std::string& Title)
{
    if (Count > 0)
        return Report(Index < 0 || Index >= Count, sev_Error, "index of " + Title + " out of range",
                      e_index_out_of_range);
    Report(true, sev_Info, "no " + Title + " available", e_no_device_available);
    return true;
}

} // namespace quorvid::orvex
