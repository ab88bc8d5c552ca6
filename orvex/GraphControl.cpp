// Running, pausing and releasing the engine's graph (its events are taken
// in GraphEvents.cpp). The lifecycle around them (restarts, the build
// phases) is built on these.

#include "orvex/Multiplexed.h"
#include "orvex/OrvexEngine.h"

#include <filesystem>

#include "orvex/AsfOutput.h"
#include "orvex/FramePipeline.h"
#include "orvex/Orvex.h"
#include "orvex/log/ProcessLog.h"
#include "platform/media/HandOver.h"

namespace quorvid::orvex {

namespace {

// How long a device's graph that is starting or pausing may show no moving
// buffer before the change is given up: with every core busy one element
// alone (an encoder setting itself up, the first picture drawn) was seen to
// take over 5 s, and AddressSanitizer slows it further.
constexpr int kGraphQuietMs = 20000;

} // namespace

bool TOrvexEngine::ChangeGraphState(int NewState, const std::string& Tag)
{
    if (!FilterGraph)
        return false;
    media::StateResult Result;
    GraphCompleted = false;
    // A clip's graph waits for a decoded picture, however slow the machine.
    const int TimeoutMs = EngineState.load() == es_Player ? kPlayerPrerollTimeoutMs : kGraphQuietMs;
    if ((NewState == 2 || NewState == 1) && TimecodeReaderAvailable) {
        // Where the tape stands as the graph starts or pauses, before any frame
        // of the new state arrives to carry it.
        ReadDVTimeCode(FramePipeline->FetchedSlot);
        std::lock_guard<std::mutex> Lock(FramePipeline->EngineLock);
        FramePipeline->CurrentSlot.Info.DVTimeCode = FramePipeline->FetchedSlot.Info.DVTimeCode;
    }
    if (NewState == 2 || NewState == 1) {
        // What the streaming threads read was set on this thread before they start.
        media::HandOver(this);
        FramePipeline->ClockGraph = FilterGraph.get();
        GraphActive = true;
        if (NewState == 1) {
            WriteLog('\0', kLogBlue, "ch graph state paused " + Tag);
            Result = FilterGraph->pause(TimeoutMs);
        } else {
            WriteLog('\0', kLogBlue, "ch graph state running " + Tag);
            Result = FilterGraph->run(TimeoutMs);
            if (!Result && !Result.timedOut) {
                // Once more from READY: a device that refused may take the
                // second start (one where nothing moved would only wait as
                // long again).
                FilterGraph->prepare(TimeoutMs);
                Result = FilterGraph->run(TimeoutMs);
                if (Result)
                    WriteLog('\0', kLogBlue, "successfully restarted " + Tag);
                else
                    WriteLog('\0', kLogRed, "ERROR: failed to run" + Tag);
            }
        }
    } else {
        GraphActive = false;
        WriteLog('\0', kLogBlue, "ch graph state stopped " + Tag);
        Result = FilterGraph->prepare(TimeoutMs);
    }
    if (!Result) {
        // A device another program holds is named as such.
        std::string Busy;
        for (const media::GraphEvent& Event : FilterGraph->takeEvents())
            if (Event.code == media::GraphEventCode::DeviceInUse && VideoSourceFilter)
                Busy = VideoSourceFilter->name();
        if (!Busy.empty())
            Report(true, sev_Error, Busy + " is already in use", e_device_in_use_in_another_graph);
        else
            Report(true, sev_Error, "the graph cannot change its state: " + Result.error, e_graph_error);
        FramePipeline->ClockGraph = nullptr;
        FilterGraph->stop();
        media::TakeOver(FilterGraph.get());
        GraphActive = false;
        GraphState = 0;
        Owner->update();
        return false;
    }
    GraphState = NewState;
    GraphActive = NewState != 0;
    if (NewState == 0)
        FramePipeline->ClockGraph = nullptr;
    return true;
}

void TOrvexEngine::ReleaseSourceSide()
{
    VideoSourcePin.reset();
    VideoCapturePin.reset();
    AudioPin.reset();
    VideoSourceFilter.reset();
    AudioSourceFilter.reset();
    MuxFilter.reset();
    AsfOutput->WriterControl = nullptr;
    AsfOutput->WriterFilter.reset();
    StreamConfig.reset();
    VideoControls.reset();
    TimecodeReader.reset();
    TimecodeReaderAvailable = false;
    ReleaseTapeTransport();
    FramePipeline->LastDVTimeCode = TDVTimeCode{};
    AudioMixer.reset();
    VideoCrossbar.Clear();
    AudioCrossbar.Clear();
    CrossbarTree.reset();
    for (auto& Slot : RendererSlots)
        Slot.reset();
    RendererAdded = {false, false};
    for (auto& Location : ThirdParty)
        for (auto& Slot : Location)
            Slot.Created.reset();
    Multiplex->GrabberMediaType.reset();
    if (InUseList_ && InUseVideoDevice >= 0)
        InUseList_->SetInUse(InUseVideoDevice, false);
    InUseList_.reset();
    InUseVideoDevice = -1;
}

void TOrvexEngine::ClearGraph(bool Reset)
{
    const int State = EngineState.load();
    const bool SaveState =
        IsDeviceSource() && (State == es_Preview || State == es_Recording) && GraphState.load() != 0;
    GraphActive = false;
    GraphCompleted = false;
    WriteLog('\0', kLogPurple, "begin clear");
    if (FilterGraph) {
        // A recording that ran ends its streams first, so that encoders hand
        // over the frames they still hold and every writer has them; a writer
        // finishes its file when the graph goes to NULL.
        if (State == es_Recording && RecordingStarted.load() && (MuxFilter || AsfOutput->WriterFilter) &&
            FilterGraph->state() == media::GraphState::Running) {
            FramePipeline->EndingStreams = true;
            const media::StateResult Ended = FilterGraph->endStreams(3000);
            FramePipeline->EndingStreams = false;
            if (!Ended)
                WriteLog('\0', kLogRed, "end of stream: " + Ended.error);
        }
        FramePipeline->ClockGraph = nullptr;
        WriteLog('\0', kLogBlue, "ch graph state stopped clear");
        // Joins the streaming threads; nothing of theirs runs after this.
        FilterGraph->stop();
        media::TakeOver(FilterGraph.get());
        media::TakeOver(this);
        WriteLog('\0', kLogBlue, "stopped");
    }
    RestoreSpeaker();
    FramePipeline->ClockGraph = nullptr;
    if (State == es_Recording && !RecordingStarted.load()) {
        // A recording that never started leaves neither its number nor its
        // (empty) file behind, and its capture file holds nothing.
        GiveReservedNameBack(true);
        ReleaseRecordingHolds(true);
    }
    // A started recording keeps its name; the reservation has done its work.
    ReservedRecordingName = {};
    ReservedFileNumber = -1;
    if (Reset)
        EngineState = es_Idle;
    RecordingStarted = false;
    WriteLog('\0', kLogPurple, "cleared");
    if (SaveState)
        SaveDeviceState();
    WriteLog('\0', kLogPurple, "saved");
    // The windows let their (stopped) renderers go before the renderers do.
    DetachDisplays();
    if (FilterGraph) {
        FilterGraph->setEventListener({});
        RemoveAllFilters();
    }
    for (std::size_t Index = 0; Index < RendererSlots.size(); ++Index) {
        RendererSlots[Index].reset();
        RendererAdded[Index] = false;
    }
    // The images file of a bitmaps source is read only while its graph exists.
    ImagesReader.reset();
    for (int Slot = 0; Slot < kOwnFilterSlots; ++Slot)
        ReleaseOwnFilter(Slot);
    for (TOwnFilter& Transform : TransformFilters)
        Transform.Clear();
    ReleaseSourceSide();
    VideoStreamControl.reset();
    AudioStreamControl.reset();
    VideoCompressorFilter.reset();
    AudioCompressorFilter.reset();
    AudioTeeFilter.reset();
    AudioVolumeFilter.reset();
    DVDecodedType.reset();
    FilterGraph.reset();
    EventListener_.reset();
    WriteLog('\0', kLogGrey, "interfaces cl");
    GraphState = 0;
    ClockTiming = false;
    AviMasterStream = 1;
    AudioRendered = false;
    GrabberBeforeSplit = false;
    NoGrabberRuns = false;
    HoldTime = 0;
    FramePipeline->RecordingHeld = false;
    // A held start that never ran is gone with its graph: nothing waits.
    HeldStartWaiting = false;
    if (Owner)
        Owner->update();
    WriteLog('\0', kLogBlue, "all cleared");
    ResetFrameSlots();
    ActivationState = as_None;
    WriteLog('\0', kLogPurple, "end clear");
}

} // namespace quorvid::orvex
