// Loading the capture component's filter library and creating its filters.
//
// The program carries libtorvex.so packed (FilterImage.h). At the first filter
// creation of the process the image is unpacked (every run bounds-checked), its
// checksum checked, written to the synchronisation manager's private temporary
// folder (tag "v~f", folder mode 0700, the file made with O_EXCL and no link
// followed), loaded with dlopen (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE; from a
// sealed memfd when the temporary folder refuses to map code) and registered
// with GStreamer in-process (no registry cache is written). GStreamer types
// cannot be unregistered, so the library then stays loaded for the life of the
// process; handler records only count their uses. The file goes with the
// private folder at GlobalShutdown (a killed process's folder at the next
// start-up).
//
// Any failure reports code 41 "cannot load filter " + the display name through
// the engine, writes the cause (dlerror's text where there is one) to the
// process log, leaves nothing on disk and is tried again at the next creation.
//
// No GStreamer type appears here: elements travel as void* (a GstElement with a
// reference the handler owns), interfaces as the C tables of Torvex.h.
// Threads: any, one creation at a time per process (a lock serialises them).
#pragma once

#include <cstdint>
#include <string>

#include "orvex/filters/FilterImage.h"
#include "orvex/filters/Torvex.h"

namespace quorvid::orvex {
class TOrvexEngineRuntime;
}

namespace quorvid::orvex::filters {

inline constexpr const char* kFilterTempTag = "v~f";
inline constexpr const char* kGrabberExport = "CreateLocalGrabberInstance";
inline constexpr const char* kGrabberNoModifyExport = "CreateLocalGrabberInstanceNoModify";
inline constexpr const char* kTransformExport = "CreateLocalTransformInstance";
inline constexpr const char* kPushSourceExport = "CreateLocalPushSourceInstance";
inline constexpr const char* kClockExport = "CreateLocalCustClckInstance";
inline constexpr const char* kRawWriterExport = "CreateLocalCFrwInstance";

// The library's filters: the factory export that creates each, the element
// factory that names it to GStreamer (gst-launch-1.0, graphs built by name),
// its registration name, and the base of the name the engine gives it in a
// graph (made unique there; "" where the engine names it per stream, and for
// the clock, which never joins a graph).
struct TLocalFilterName {
    const char* Export;
    const char* Factory;
    const char* Registration;
    const char* GraphName;
};
inline constexpr TLocalFilterName kLocalFilterNames[] = {
    {kGrabberExport, kTorvexGrabberFactory, "TOrvex", ""},
    {kGrabberNoModifyExport, kTorvexGrabberNoModifyFactory, "TOrvexNM", ""},
    {kTransformExport, kTorvexTransformFactory, "TOrvexTransform", "TrnfFltr"},
    {kPushSourceExport, kTorvexPushSourceFactory, "TOrvexPushSrc", "PushSrc"},
    {kClockExport, kTorvexClockFactory, "TOrvexCustClck", ""},
    {kRawWriterExport, kTorvexRawWriterFactory, "TOrvexFrw", "RwCapFilter"},
};

// One use of a library filter (a handler record of the engine).
class TFilterHandler {
public:
    TFilterHandler() = default;
    ~TFilterHandler() { Release(); }
    TFilterHandler(const TFilterHandler&) = delete;
    TFilterHandler& operator=(const TFilterHandler&) = delete;
    TFilterHandler(TFilterHandler&& Other) noexcept;
    TFilterHandler& operator=(TFilterHandler&& Other) noexcept;

    bool Created() const { return Filter_ != nullptr; }
    // The element (a GstElement*); the handler holds one reference to it.
    void* Filter() const { return Filter_; }
    // The element's "control-interface" (null when it has none).
    TorvexUnknown* Unknown() const { return Unknown_; }
    // Set by CreateGrabber.
    IGrabberControl* GrabberControl() const { return Control_; }
    GrabberControlBlock* Block() const { return Block_; }
    int Kind() const { return Kind_; }

    // Drops the element reference (the graph may hold its own) and forgets the
    // interfaces; the library stays loaded. The block pointer must not be used
    // afterwards.
    void Release();

private:
    friend bool LoadLocalFilter(TOrvexEngineRuntime*, const std::string&, const std::string&, TFilterHandler&,
                                const std::string&, const TFilterImageSource&);
    friend bool CreateGrabber(TOrvexEngineRuntime*, int, const std::string&, TFilterHandler&,
                              const TFilterImageSource&);

    void* Filter_ = nullptr;
    TorvexUnknown* Unknown_ = nullptr;
    IGrabberControl* Control_ = nullptr;
    GrabberControlBlock* Block_ = nullptr;
    int Kind_ = -1;
    bool CountsUse_ = false;
};

// Creates a filter through the library's factory export ExportName into
// Handler (releasing what it held). Loads the library first when the process
// has not yet. Reports code 41 on any failure, through Engine (severity 3).
bool LoadLocalFilter(TOrvexEngineRuntime* Engine, const std::string& Tag, const std::string& DisplayName,
                     TFilterHandler& Handler, const std::string& ExportName,
                     const TFilterImageSource& Source);

// Loads and registers the library without creating a filter (for graphs that
// add the elements by factory name). Reports code 41 on failure.
bool EnsureFilterLibrary(TOrvexEngineRuntime* Engine, const std::string& DisplayName,
                         const TFilterImageSource& Source);

// A grabber of Kind (0..8): the no-modify export for kinds below 8, the
// modifying one for GRB_RGB; then the private interface, SetKind, and the
// block's Version (another value: code 83 "TOrvex Dx filter obsolete", the
// grabber is released). Filling the rest of the block is the caller's.
bool CreateGrabber(TOrvexEngineRuntime* Engine, int Kind, const std::string& DisplayName,
                   TFilterHandler& Handler, const TFilterImageSource& Source);

// "GRB_Sample" ... "GRB_RGB"; "" for 7 and for values that are no kind.
const char* GrabberKindName(int Kind);
// The factory export and the element factory name that serve Kind.
const char* GrabberExportName(int Kind);
const char* GrabberFactoryName(int Kind);

// The element factory name behind a factory export ("" for none).
const char* FactoryNameOfExport(const std::string& ExportName);

// A private interface behind an element's "control-interface" value (a
// TorvexUnknown*, e.g. TFilterHandler::Unknown()); null when it has none.
void* QueryControlInterface(void* ControlInterface, const char* Iid);
IGrabberControl* QueryGrabberControl(void* ControlInterface);
ITransformControl* QueryTransformControl(void* ControlInterface);
IPushSourceControl* QueryPushSourceControl(void* ControlInterface);
IClockRateControl* QueryClockRateControl(void* ControlInterface);
IFileSinkFilter* QueryFileSinkFilter(void* ControlInterface);

// The clock of a clock filter (CreateLocalCustClckInstance): a GstClock with
// a reference for the caller, or null. The engine makes it the pipeline's
// clock before the pipeline runs:
//     gst_pipeline_use_clock(GST_PIPELINE(Pipeline), GST_CLOCK(Clock));
//     gst_object_unref(Clock);
// and sets the rate with IClockRateControl::SetDivisor at any time.
void* FilterClock(void* ClockFilter);

// --- the process's library (diagnostics and tests) ---------------------------------
bool FilterLibraryLoaded();
// The file the library was written to ("" before the first load; the file
// itself is gone once the private folder is).
std::string FilterLibraryFile();
// How often the image has been written in this process (1 after any number of
// creations).
int FilterImageWriteCount();
// Filters created through handlers that still hold them.
int FilterLibraryUseCount();

} // namespace quorvid::orvex::filters
