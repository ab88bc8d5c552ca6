// Running, pausing and releasing the engine's graph (its events are taken
// in GraphEvents.cpp). The lifecycle around them (restarts, the build
// phases) is built on these.

#include "orvex/OrvexEngine.h"

#include "orvex/Orvex.h"
#include "orvex/log/ProcessLog.h"
#include "platform/media/HandOver.h"

namespace quorvid::orvex {

bool TOrvexEngine::ChangeGraphState(int NewState)
{
    if (!FilterGraph)
        return false;
    media::StateResult Result;
    GraphCompleted = false;
    if ((NewState == 2 || NewState == 1) && TimecodeReaderAvailable) {
        // Where the tape stands as the graph starts or pauses, before any frame
        // of the new state arrives to carry it.
        ReadDVTimeCode(FetchedSlot_);
        std::lock_guard<std::mutex> Lock(EngineLock);
        CurrentSlot_.Info.DVTimeCode = FetchedSlot_.Info.DVTimeCode;
    }
    if (NewState == 2 || NewState == 1) {
        // What the streaming threads read was set on this thread before they start.
        media::HandOver(this);
        ClockGraph_ = FilterGraph.get();
        GraphActive = true;
        Result = NewState == 2 ? FilterGraph->run() : FilterGraph->pause();
    } else {
        Result = FilterGraph->prepare();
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
        ClockGraph_ = nullptr;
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
        ClockGraph_ = nullptr;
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
    StreamConfig.reset();
    VideoControls.reset();
    TimecodeReader.reset();
    TimecodeReaderAvailable = false;
    LastDVTimeCode_ = TDVTimeCode{};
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
    GrabberMediaType.reset();
    if (InUseList_ && InUseVideoDevice >= 0)
        InUseList_->SetInUse(InUseVideoDevice, false);
    InUseList_.reset();
    InUseVideoDevice = -1;
}

void TOrvexEngine::ClearGraph(bool Reset)
{
    GraphActive = false;
    GraphCompleted = false;
    ClockGraph_ = nullptr;
    if (FilterGraph) {
        // Joins the streaming threads; nothing of theirs runs after this.
        FilterGraph->stop();
        media::TakeOver(FilterGraph.get());
        media::TakeOver(this);
        RemoveAllFilters();
    }
    for (int Slot = 0; Slot < kOwnFilterSlots; ++Slot)
        ReleaseOwnFilter(Slot);
    ReleaseSourceSide();
    FilterGraph.reset();
    EventListener_.reset();
    GraphState = 0;
    if (Reset) {
        EngineState = es_Idle;
        ActivationState = as_None;
    }
    ResetFrameSlots();
    if (Owner)
        Owner->update();
}

} // namespace quorvid::orvex
