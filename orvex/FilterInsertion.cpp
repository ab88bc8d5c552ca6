// The few operations through which the build steps add and wire filters:
// each logs what it did, and one that fails leaves the graph as it found it.

#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <cstdint>

#include "orvex/AsfOutput.h"
#include "orvex/Displays.h"
#include "orvex/Orvex.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/devices/NameTables.h"
#include "orvex/devices/PinHelpers.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Startup.h"
#include "platform/media/GraphElements.h"
#include "platform/media/asf/AsfWriter.h"
#include "platform/media/devices/Mixer.h"

namespace quorvid::orvex {

namespace {

// Success and failure lines differ only in colour: grey here, red in LogError below. Both pass a
// null character as WriteLog's first argument.
void LogOk(const std::string& Text)
{
    WriteLog('\0', kLogGrey, Text);
}
void LogError(const std::string& Text)
{
    WriteLog('\0', kLogRed, Text);
}

// Takes back a link ConnectPins made from Out: the converters it put after
// Out (filters that were not in the graph before) go, and Out is free again.
void UndoConnection(Graph& Subject, const std::vector<TFilterRef>& Before, const TPinRef& Out)
{
    // A null Out leaves nothing to undo.
    if (!Out)
        return;
    // The walk goes downstream from Out one filter at a time. It stops at the first filter listed
    // in Before, such as the target filter of the link, or at a pin that has no owning filter.
    TPinRef Next = Out->connectedTo();
    while (Next) {
        const TFilterRef Owner = Next->filter();
        if (!Owner || std::find(Before.begin(), Before.end(), Owner) != Before.end())
            break;
        // The next downstream pin is taken from the first connected output before the converter is
        // removed, so the walk can continue past it.
        TPinRef After;
        for (const auto& Each : Owner->pins())
            if (Each->direction() == PinDirection::Output && Each->connectedTo()) {
                After = Each->connectedTo();
                break;
            }
        Subject.removeFilter(Owner);
        Next = After;
    }
    // When Out was linked straight to the target with no converters between them, the loop removes
    // nothing and this disconnect alone frees Out.
    if (Out->connectedTo())
        Out->disconnect();
}

} // namespace

// Pins of the other direction, pins already linked and mixer inputs are skipped. Example: pins
// [free slot A, free pin B] give B, and [free slot A] alone gives A.
TPinRef TOrvexEngine::FirstFreePin(const TFilterRef& OfFilter, PinDirection Direction) const
{
    if (!OfFilter)
        return nullptr;
    // A pin that exists beats a request slot, which makes a new pad.
    TPinRef Slot;
    for (const auto& Each : OfFilter->pins()) {
        if (Each->direction() != Direction || Each->connectedTo() || Each->isMixerInput())
            continue;
        if (!Each->isRequestSlot())
            return Each;
        if (!Slot)
            Slot = Each;
    }
    return Slot;
}

bool TOrvexEngine::AddFilterGetInput(const std::string& Kind, const std::string& Name, TFilterRef& Out,
                                     TPinRef& Input)
{
    // Both outputs are cleared first, so every early return leaves them null.
    Out.reset();
    Input.reset();
    if (!FilterGraph)
        return false;
    std::string Error;
    // The log line does not use the Error text. It tells a name clash (a filter called Name is
    // already present) apart from a failed creation.
    Out = FilterGraph->addFilter(Kind, Name, {}, &Error);
    if (!Out) {
        LogError((FilterGraph->findFilter(Name)
                      ? "ERROR: AddFilterGetInput cannot add filter "
                      : "ERROR: AddFilterGetInput cocreate instance failed on filter ") +
                 Name);
        return false;
    }
    Input = FirstFreePin(Out, PinDirection::Input);
    if (!Input) {
        LogError("ERROR: AddFilterGetInput cannot find input pin in filter " + Name);
        // A filter with no free input is removed again, so a failed call leaves the graph
        // unchanged.
        FilterGraph->removeFilter(Out);
        Out.reset();
        return false;
    }
    LogOk("AddFilterGetInput ok: " + Name);
    return true;
}

bool TOrvexEngine::AddFilterGetInput2Outputs(const std::string& Kind, const std::string& Name,
                                             TFilterRef& Out, TPinRef& Input, TPinRef& Output1,
                                             TPinRef& Output2)
{
    Out.reset();
    Input.reset();
    Output1.reset();
    Output2.reset();
    if (!FilterGraph)
        return false;
    Out = FilterGraph->addFilter(Kind, Name);
    if (!Out) {
        LogError("ERROR: AddFilterGetInput2Outputs cocreate instance failed on filter " + Name);
        return false;
    }
    // Every failure after the filter is made goes through Fail. Fail removes the filter and clears
    // all four outputs, so the caller never receives pins of a removed filter.
    auto Fail = [&](const char* What) {
        LogError(std::string("ERROR: AddFilterGetInput2Outputs ") + What + Name);
        FilterGraph->removeFilter(Out);
        Out.reset();
        Input.reset();
        Output1.reset();
        Output2.reset();
        return false;
    };
    Input = FirstFreePin(Out, PinDirection::Input);
    if (!Input)
        return Fail("cannot find input pin in filter ");
    std::vector<TPinRef> Outputs;
    std::string Template;
    // Free concrete outputs are collected in pin order. Of the request slots, only the first one's
    // name is kept, as the template for requestPin.
    for (const auto& Each : Out->pins()) {
        if (Each->direction() != PinDirection::Output || Each->connectedTo())
            continue;
        if (Each->isRequestSlot()) {
            if (Template.empty())
                Template = Each->name();
        } else {
            Outputs.push_back(Each);
        }
    }
    // A tee's outputs are made on request.
    while (Outputs.size() < 2 && !Template.empty()) {
        // Each pass requests one pad. With one concrete output, one pad is requested, and with
        // none, two are requested. A failed request ends the loop, and the size checks below
        // choose which message is logged.
        TPinRef Made = Out->requestPin(Template);
        if (!Made)
            break;
        Outputs.push_back(Made);
    }
    if (Outputs.empty())
        return Fail("cannot find output pin #1 in filter ");
    if (Outputs.size() < 2)
        return Fail("cannot find output pin #2 in filter ");
    // Concrete outputs come before requested ones, so Output1 is a concrete pin whenever one was
    // free.
    Output1 = Outputs[0];
    Output2 = Outputs[1];
    return true;
}

bool TOrvexEngine::ConnectPins(const TPinRef& Out, const TPinRef& In)
{
    // Report returns its condition, so a null pin is logged and gives false. A missing graph gives
    // false with no log. After that, three attempts follow, cheapest first.
    if (Report(!Out, sev_LogOnly, "connect: OutPin not assigned", e_not_assigned) ||
        Report(!In, sev_LogOnly, "connect: In not assigned", e_not_assigned) || !FilterGraph)
        return false;
    if (FilterGraph->connectDirect(Out, In))
        return true;
    // A direct link of two free pins that just failed fails again: only pins
    // freed here get a second direct try.
    bool Freed = false;
    // Any link either pin had before the call is dropped here, and none of the paths below
    // restores it, so callers should not expect Out or In to keep an earlier link.
    if (Out->connectedTo())
        Freed |= Out->disconnect();
    if (In->connectedTo())
        Freed |= In->disconnect();
    if (Freed ? FilterGraph->connect(Out, In) : FilterGraph->connectThroughConverters(Out, In))
        return true;
    // Last try: the filter that owns Out renegotiates with its own upstream.
    if (Out->connectedTo())
        Out->disconnect();
    if (In->connectedTo())
        In->disconnect();
    const TFilterRef OutFilter = Out->filter();
    TPinRef OwnerInput;
    // The first connected input of Out's filter is used. A filter with no connected input, such as
    // a source, ends the attempt with false.
    for (const auto& Each : OutFilter ? OutFilter->pins() : std::vector<TPinRef>{})
        if (Each->direction() == PinDirection::Input && Each->connectedTo()) {
            OwnerInput = Each;
            break;
        }
    const TPinRef Upstream = OwnerInput ? OwnerInput->connectedTo() : nullptr;
    if (!Upstream)
        return false;
    // The upstream link is remade before Out is linked to In, so Out's filter settles its input
    // format again first.
    OwnerInput->disconnect();
    if (FilterGraph->connect(Upstream, OwnerInput) && FilterGraph->connect(Out, In))
        return true;
    // The branch upstream of Out is put back as it was.
    if (OwnerInput->connectedTo())
        OwnerInput->disconnect();
    // The link is tried direct first and then through connect. The outcome of this restore is not
    // checked, and the call returns false either way.
    if (!FilterGraph->connectDirect(Upstream, OwnerInput))
        FilterGraph->connect(Upstream, OwnerInput);
    return false;
}

bool TOrvexEngine::InsertFilterInline(const std::string& Kind, const std::string& Name, TPinRef& PinVar,
                                      const Guid* MajorType, TFilterRef& Out)
{
    TPinRef Input;
    if (!AddFilterGetInput(Kind, Name, Out, Input))
        return false;
    // The list is taken after Out is added but before linking. Out is therefore in Before and
    // stops UndoConnection's walk, and only converters that ConnectPins adds count as removable.
    const std::vector<TFilterRef> Before = FilterGraph->filters();
    if (!ConnectPins(PinVar, Input)) {
        LogError("ERROR: InsertFilterInline cannot connect " + Name);
        FilterGraph->removeFilter(Out);
        Out.reset();
        return false;
    }
    TPinRef Output;
    for (const auto& Each : Out->pins()) {
        if (Each->direction() != PinDirection::Output || Each->connectedTo())
            continue;
        // With no MajorType, the first free output wins. Otherwise, pins are checked in order and
        // the first free output offering a type of that major kind is taken.
        if (!MajorType) {
            Output = Each;
            break;
        }
        for (const MediaType& Type : Each->offeredTypes())
            if (Type.majorType == *MajorType) {
                Output = Each;
                break;
            }
        if (Output)
            break;
    }
    if (!Output) {
        LogError("ERROR: InsertFilterInline: out pin not found in " + Name);
        // The link and its converters are undone before Out is removed, and PinVar is freed for
        // the caller's next try.
        UndoConnection(*FilterGraph, Before, PinVar);
        FilterGraph->removeFilter(Out);
        Out.reset();
        return false;
    }
    // PinVar moves to the new filter's output, so the next insertion extends the chain after this
    // filter.
    PinVar = Output;
    return true;
}

bool TOrvexEngine::InsertFilterInlineSimple(const std::string& Kind, const std::string& Name, TPinRef& PinVar,
                                            const Guid* MajorType)
{
    // The filter reference is dropped here, but the filter stays in the graph.
    TFilterRef Unused;
    return InsertFilterInline(Kind, Name, PinVar, MajorType, Unused);
}

bool TOrvexEngine::InsertFilter2(const std::string& Kind, const std::string& Name, TPinRef& Output1,
                                 TPinRef& Output2, TPinRef& PinVar)
{
    TFilterRef Added;
    TPinRef Input;
    if (!AddFilterGetInput2Outputs(Kind, Name, Added, Input, Output1, Output2))
        return false;
    // On success, PinVar is cleared because the chain now continues from Output1 and Output2. On
    // failure, both are cleared because they belong to the removed filter.
    if (!ConnectPins(PinVar, Input)) {
        LogError("ERROR: InsertFilter2 cannot connect " + Name);
        FilterGraph->removeFilter(Added);
        Output1.reset();
        Output2.reset();
        return false;
    }
    PinVar.reset();
    return true;
}

bool TOrvexEngine::InsertFilter(const std::string& Kind, TPinRef& PinVar, TFilterRef& Out,
                                const std::string& Name)
{
    TPinRef Input;
    if (!AddFilterGetInput(Kind, Name, Out, Input))
        return false;
    if (!ConnectPins(PinVar, Input)) {
        LogError("ERROR: InsertFilter cannot connect " + Name);
        FilterGraph->removeFilter(Out);
        Out.reset();
        return false;
    }
    // This is for filters that end a chain: no output is followed, and PinVar is cleared on
    // success.
    PinVar.reset();
    return true;
}

bool TOrvexEngine::InsertExistingFilter(const TFilterRef& Existing, TPinRef& PinVar)
{
    // The filter was already in the graph, so no failure here removes it. A null Existing gives an
    // empty Name and fails at the input lookup.
    const std::string Name = Existing ? Existing->name() : std::string();
    const TPinRef Input = FirstFreePin(Existing, PinDirection::Input);
    if (!Input) {
        LogError("ERROR: InsertExistingFilter cannot find input pin  on " + Name);
        return false;
    }
    if (!FilterGraph)
        return false;
    const std::vector<TFilterRef> Before = FilterGraph->filters();
    // A failed link returns without a log line of its own; ConnectPins reports only null pins.
    if (!ConnectPins(PinVar, Input))
        return false;
    const TPinRef Output = FirstFreePin(Existing, PinDirection::Output);
    if (!Output) {
        LogError("ERROR: InsertExistingFilter cannot find output pin on " + Name);
        // The link made above is taken back so that PinVar is free again, while Existing stays in
        // the graph.
        UndoConnection(*FilterGraph, Before, PinVar);
        return false;
    }
    PinVar = Output;
    LogOk("InsertExistingFilter inserted  " + Name);
    return true;
}

bool TOrvexEngine::InsertAudioRenderer(TPinRef& PinVar, const std::string& Name)
{
    TFilterRef Renderer;
    // The renderer's class identifier, as text, serves as the filter kind.
    return InsertFilter(media::GuidToText(media::CLSID_AudioRender), PinVar, Renderer, Name);
}

namespace {

// The writer's input for a stream: the ASF writer has one per major type; a
// writer whose inputs all take the same kinds (or whose kinds are not told)
// gives its first free one. Writers with one input per kind (our AVI writer:
// "vids" and "auds") are asked by major type either way.
TPinRef WriterInput(const TFilterRef& Writer, const Guid& MajorType, bool Asf,
                    const std::function<TPinRef(const TFilterRef&)>& FirstFree)
{
    // First pass: a free input offering MajorType. Example: an AVI writer with "vids" and "auds"
    // inputs, asked for audio, gives "auds". The fallback to the first free input applies only to
    // non-ASF writers, so an ASF writer with no matching input gives null.
    for (const auto& Each : Writer ? Writer->pins() : std::vector<TPinRef>{}) {
        if (Each->direction() != PinDirection::Input || Each->connectedTo())
            continue;
        for (const MediaType& Type : Each->offeredTypes())
            if (Type.majorType == MajorType)
                return Each;
    }
    return Asf ? nullptr : FirstFree(Writer);
}

} // namespace

bool TOrvexEngine::ConnectToWriterInput(bool Asf, TPinRef& PinVar, const Guid& MajorType,
                                        const TFilterRef& Writer)
{
    // The lambda gives the free helper access to the member FirstFreePin.
    const TPinRef Input = WriterInput(
        Writer, MajorType, Asf, [this](const TFilterRef& W) { return FirstFreePin(W, PinDirection::Input); });
    if (!Input || !ConnectPins(PinVar, Input))
        return false;
    // The stream ends in the writer, so PinVar is cleared.
    PinVar.reset();
    return true;
}

bool TOrvexEngine::ConnectStreamToWriter(bool Asf, TPinRef& PinVar, const MediaType* Type,
                                         TPinRef& StreamControl, const Guid& MajorType,
                                         const TFilterRef& Writer)
{
    // StreamControl is set only at the end, so every failure leaves it null.
    StreamControl.reset();
    const TPinRef Input = WriterInput(
        Writer, MajorType, Asf, [this](const TFilterRef& W) { return FirstFreePin(W, PinDirection::Input); });
    if (!Input)
        return false;
    TPinRef Control;
    if (Input->supportsStreamControl()) {
        Control = Input;
    } else {
        // A valve alone: the branch into a writer already runs on its own
        // thread, and a Smart Tee here would cost a queue hop per buffer
        // besides a second output pushing every buffer into a null renderer.
        TFilterRef Added;
        // InsertFilterInline moves PinVar to the valve's output, which then serves both as the
        // control pin and as the pin linked to the writer.
        if (!InsertFilterInline(media::kStreamControlFactory, RandomName("control"), PinVar, nullptr, Added))
            return false;
        Control = PinVar;
    }
    // When a Type is given, a direct link in exactly that format is tried first. ConnectPins is
    // the fallback, and it is also used when Type is null.
    bool Connected = Type && FilterGraph->connectDirect(PinVar, Input, Type);
    if (!Connected)
        Connected = ConnectPins(PinVar, Input);
    if (!Connected)
        return false;
    // The format settled on the writer input is read after linking. Only video or interleaved
    // streams record their subtype, and RecordedVideoSubtypeKnown marks that it holds a value.
    if (const auto Settled = Input->connectionType())
        if (Settled->majorType == media::MEDIATYPE_Video ||
            Settled->majorType == media::MEDIATYPE_Interleaved) {
            RecordedVideoSubtype = Settled->subtype;
            RecordedVideoSubtypeKnown = 1;
        }
    StreamControl = Control;
    PinVar.reset();
    return true;
}

TPinRef TOrvexEngine::FindPinByDirection(const TFilterRef& OfFilter, PinDirection Direction, int Index) const
{
    if (!OfFilter || Index < 0)
        return nullptr;
    // Index counts only concrete pins of Direction. The post-decrement tests the current value
    // before counting down. Example: pins [in A, out B, in C] with Index 1: at A, 1 is not 0 and
    // Index becomes 0; at C, 0 matches and C is returned.
    for (const auto& Each : OfFilter->pins())
        if (Each->direction() == Direction && !Each->isRequestSlot() && Index-- == 0)
            return Each;
    return nullptr;
}

void TOrvexEngine::CountPins(const TFilterRef& OfFilter, int& Inputs, int& Outputs) const
{
    Inputs = 0;
    Outputs = 0;
    if (!OfFilter)
        return;
    // Request slots are not real pins and are left out of both counts.
    for (const auto& Each : OfFilter->pins()) {
        if (Each->isRequestSlot())
            continue;
        (Each->direction() == PinDirection::Input ? Inputs : Outputs)++;
    }
}

bool TOrvexEngine::FindRendererOfType(const Guid& MajorType, bool ReadSize, TFilterRef& Renderer,
                                      TPinRef& Input)
{
    Renderer.reset();
    Input.reset();
    if (!FilterGraph)
        return false;
    // A renderer is recognised by shape: exactly one concrete input and no concrete output, with
    // that input connected in a format of MajorType. The first such filter in graph order wins.
    for (const TFilterRef& Each : FilterGraph->filters()) {
        int Inputs = 0, Outputs = 0;
        CountPins(Each, Inputs, Outputs);
        if (Inputs != 1 || Outputs != 0)
            continue;
        TPinRef In = FindPinByDirection(Each, PinDirection::Input, 0);
        const auto Type = In ? In->connectionType() : std::nullopt;
        if (!Type || Type->majorType != MajorType)
            continue;
        Renderer = Each;
        Input = In;
        // The size is read only for video and only when the caller asks for it.
        if (ReadSize && MajorType == media::MEDIATYPE_Video)
            ReadVideoSize(In);
        return true;
    }
    return false;
}

// --- user filters ------------------------------------------------------------------------

bool TOrvexEngine::ThirdPartyFilter_ClearList(int Location)
{
    // Out-of-range locations give false. Clearing also drops each slot's Created reference.
    if (Location < 0 || Location >= kThirdPartyLocations)
        return false;
    for (TThirdPartySlot& Slot : ThirdParty[std::size_t(Location)])
        Slot = TThirdPartySlot{};
    return true;
}

bool TOrvexEngine::ThirdPartyFilter_AddToList(int Location, int Index, const std::string& Factory,
                                              const std::string& DisplayName, bool RestoreState)
{
    // Slot indexes run from 0 to kThirdPartySlots - 1, and an empty Factory is refused.
    if (Location < 0 || Location >= kThirdPartyLocations || Index < 0 || Index >= kThirdPartySlots ||
        Factory.empty())
        return false;
    TThirdPartySlot& Slot = ThirdParty[std::size_t(Location)][std::size_t(Index)];
    Slot.Factory = Factory;
    Slot.DisplayName = DisplayName.empty() ? Factory : DisplayName;
    Slot.InUse = true;
    Slot.RestoreState = RestoreState;
    // The Created reference is reset, so a reassigned slot forgets the filter made from its
    // previous factory.
    Slot.Created.reset();
    return true;
}

void TOrvexEngine::InsertThirdPartyFilter(int Location, TPinRef& PinVar)
{
    if (!PinVar || !FilterGraph || Location < 0 || Location >= kThirdPartyLocations)
        return;
    auto& Slots = ThirdParty[std::size_t(Location)];
    // Slots are chained in index order. Each filter that is created and linked moves PinVar to its
    // output, so the next slot's filter links after it. A slot that fails has its filter removed
    // and leaves PinVar where it was.
    for (int Index = 0; Index < kThirdPartySlots; ++Index) {
        TThirdPartySlot& Slot = Slots[std::size_t(Index)];
        if (!Slot.InUse || Slot.Factory.empty())
            continue;
        const std::string Name = RandomName(Slot.DisplayName + " ");
        Trace("create third party filter");
        // Only factories GStreamer has registered are made, by name: nothing
        // is loaded from a path.
        std::string Error;
        TFilterRef Filter = FilterGraph->addFilter(Slot.Factory, Name, {}, &Error);
        // Report returns its condition, so a failed creation is reported and only this slot is
        // skipped.
        if (Report(!Filter, sev_Error, "cannot add " + Name, e_add_filter))
            continue;
        auto Drop = [&] {
            FilterGraph->removeFilter(Filter);
            Filter.reset();
        };
        const TPinRef Input = FirstFreePin(Filter, PinDirection::Input);
        if (Report(!Input, sev_Error, "cannot find input pin: " + Name, e_pin_not_found)) {
            Drop();
            continue;
        }
        const TPinRef Output = FirstFreePin(Filter, PinDirection::Output);
        if (Report(!Output, sev_Error, "cannot find output pin: " + Name, e_pin_not_found)) {
            Drop();
            continue;
        }
        if (Report(!ConnectPins(PinVar, Input), sev_Warning, "cannot connect third-party filter " + Name,
                   w_cannot_connect_thirdparty_filter)) {
            Drop();
            continue;
        }
        Report(true, sev_Info, "filter inserted on " + FilterLocationName(Location) + ":" + Name,
               i_third_party_filter_inserted);
        PinVar = Output;
        Slot.Created = Filter;
        // Owner may be null. The event carries the location, the slot index and the new filter.
        if (Owner)
            Owner->Raise(Owner->OnThirdPartyFilterConnected, Location, Index, Filter);
    }
}

// --- renderers ---------------------------------------------------------------------------------

bool TOrvexEngine::CreateVideoRenderer(const std::string& Name, TFilterRef& Slot, bool& SlotAdded,
                                       bool AllowVMR, bool& CreatedVMR)
{
    Trace("ADR begin");
    CreatedVMR = false;
    // A renderer that this slot added earlier is removed first, so each call leaves at most one
    // renderer behind the slot.
    if (Slot && SlotAdded && FilterGraph)
        FilterGraph->removeFilter(Slot);
    Slot.reset();
    SlotAdded = false;
    if (!FilterGraph)
        return false;
    // The record is chosen by the identity of the Slot argument: RendererSlots[1] uses dr_Second,
    // and any other reference uses dr_Main.
    const int Record = &Slot == &RendererSlots[1] ? dr_Second : dr_Main;
    TDisplays& D = Displays();
    int Kind = D.ChooseRenderer();
    if (ColorKeyOverlay_)
        Kind = vr_VMR7; // the colour key is the overlay sink's
    // Example: ChooseRenderer gives VMR9 and AllowVMR is true, so VMR9 is used; with AllowVMR
    // false, the standard renderer is used. The colour key forces VMR7, but AllowVMR false still
    // gives the standard renderer.
    if (!AllowVMR || (Kind != vr_VMR7 && Kind != vr_VMR9))
        Kind = vr_StandardRenderer;
    CreatedVMR = Kind != vr_StandardRenderer;
    Trace(CreatedVMR ? "cr VMR" : "ADR cr normal");
    if (!D.CreateRenderer(Record, Kind, Name)) {
        Report(true, sev_LogOnly, "AddFilterGetInput cannot make the renderer " + Name, e_failed);
        Trace("ADR end");
        return false;
    }
    // Slot takes the renderer that the display record holds, and SlotAdded marks it for removal by
    // the next call.
    Slot = D.Records[std::size_t(Record)].Renderer;
    SlotAdded = true;
    Trace("ADR end");
    return true;
}

bool TOrvexEngine::AddRendererGetInput(const std::string& Name, TFilterRef& Slot, bool& SlotAdded,
                                       bool AllowVMR, TPinRef& Input)
{
    bool VMR = false;
    Input.reset();
    if (!CreateVideoRenderer(Name, Slot, SlotAdded, AllowVMR, VMR))
        return false;
    // When no input is found, the renderer stays in Slot with SlotAdded true, so the next
    // CreateVideoRenderer call removes it.
    Input = FindPinByDirection(Slot, PinDirection::Input, 0);
    if (!Input) {
        Report(true, sev_LogOnly, "AddFilterGetInput cannot find input pin in filter " + Name, e_failed);
        return false;
    }
    return true;
}

void TOrvexEngine::ReadVideoSize(const TPinRef& Subject)
{
    // An ASF recording's pictures are those of its profile, whatever the
    // source gives.
    if (AsfOutput->WriterControl && !AsfOutput->WriterFileName.empty() && EngineState.load() != es_Player &&
        AsfOutput->WriterControl->videoWidth() > 0 && AsfOutput->WriterControl->videoHeight() > 0) {
        // The profile's size is used only outside player mode, with a writer file named and both
        // dimensions positive.
        Settings.VideoWidth = AsfOutput->WriterControl->videoWidth();
        Settings.VideoHeight = AsfOutput->WriterControl->videoHeight();
        return;
    }
    const auto Type = Subject ? Subject->connectionType() : std::nullopt;
    // A zero or negative width, or a zero height, leaves the stored size unchanged.
    if (!Type || Type->bitmap.biWidth <= 0 || Type->bitmap.biHeight == 0)
        return;
    Settings.VideoWidth = Type->bitmap.biWidth;
    // A negative biHeight marks a top-down bitmap, so its magnitude is stored: -480 gives 480.
    Settings.VideoHeight = Type->bitmap.biHeight < 0 ? -Type->bitmap.biHeight : Type->bitmap.biHeight;
    // Every connection read says it, so a progressive graph after an
    // interlaced one does not keep the display deinterlacing.
    VideoInterlaced = Type->interlaced ? 1 : 0;
}

void TOrvexEngine::ApplySpeakerLevels()
{
    const int State = EngineState.load();
    // Levels are applied only with SpeakerControl on and only in preview, recording or player
    // state.
    if (!Settings.SpeakerControl || (State != es_Preview && State != es_Recording && State != es_Player))
        return;
    std::unique_ptr<media::AlsaMixer> Mixer = media::AlsaMixer::open("default");
    if (!Mixer)
        return;
    const std::string Speaker = Mixer->speakerElement();
    if (Speaker.empty())
        return;
    // Muting sets both channels of the speaker element to 0 and skips the level lookup.
    if (Settings.MuteAudioRendering) {
        Mixer->setPlaybackVolume(Speaker, 0, 0);
        return;
    }
    // The Settings values are the defaults, and values stored for the current device replace them
    // where present.
    int Level = Settings.AudioInputLevel;
    int Balance = Settings.AudioInputBalance;
    StoredSpeakerLevels(Level, Balance);
    const TSpeakerVolumes Volumes = SpeakerVolumes(Level, Balance);
    Mixer->setPlaybackVolume(Speaker, Volumes.Left, Volumes.Right);
}

void TOrvexEngine::StoredSpeakerLevels(int& Level, int& Balance) const
{
    // When audio is associated with the video device, the video device list and the associated
    // value names are used; otherwise the audio device's list and names are used.
    const bool Associated = IsAudioAssociated();
    const auto List = Associated ? VideoCaptureDevices() : AudioCaptureDevices();
    if (!List)
        return;
    const std::string Key = RegistryKeyOf(*List, Associated ? Settings.VideoDevice : Settings.AudioDevice);
    TRegistry2 Registry;
    if (Key.empty() || !Registry.OpenKey(Key, false))
        return;
    // Each value is read on its own. One that cannot be read leaves its argument as the caller
    // passed it.
    std::int32_t Value = 0;
    if (Registry.ReadInteger(Associated ? "_AudioInputLevelAssociated" : "AudioInputLevel", Value))
        Level = Value;
    if (Registry.ReadInteger(Associated ? "_AudioInputBalanceAssociated" : "AudioInputBalance", Value))
        Balance = Value;
}

TSpeakerVolumes SpeakerVolumes(int Level, int Balance)
{
    // Inputs are clamped first, so any int gives volumes between 0 and 65535.
    Level = std::clamp(Level, 0, 65535);
    Balance = std::clamp(Balance, -32768, 32767);
    TSpeakerVolumes Volumes{Level, Level};
    // Positive balance lowers the left channel and negative balance lowers the right, while the
    // other channel stays at Level. Example: Level 65535 and Balance 16384 give Left = 65535 -
    // 32768 = 32767 and Right = 65535. Balance -32768 gives Right 0.
    if (Balance > 0)
        Volumes.Left = Level - int(std::int64_t(Level) * Balance / 32767);
    else if (Balance < 0)
        Volumes.Right = Level - int(std::int64_t(Level) * -Balance / 32768);
    return Volumes;
}

bool TOrvexEngine::UseMPEGWriter()
{
    // No compressor of the lists is known by a class identifier, so there is
    // no MPEG writer to name.
    if (CompressorClsidText.empty() || MuxFilter || WriterFileName.empty())
        return false;
    // Both paths return false. The error is reported only when a compressor identifier and a file
    // name are set and no mux filter exists.
    Report(true, sev_Error, "MPEGWriterFilter not found: " + CompressorClsidText, e_failed_to_bind_codec);
    return false;
}

} // namespace quorvid::orvex
