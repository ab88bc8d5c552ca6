// The raw writer ("TOrvexFrw", factory torvexfrw): a sink that appends the
// bytes of every buffer to one file, in arrival order, with nothing added.
//
// The file opens when the pipeline pauses or runs and closes when it stops.
// Only the first open after a new name empties the file; later opens (a stop
// and a run, a run after a full disk) append, so what was recorded stays.
// A full disk or any other failure is an error on the bus and ends the
// stream; stopping the pipeline is the control thread's business, never the
// streaming thread's.
#include "orvex/filters/ElementSupport.h"
#include "orvex/filters/Elements.h"

#include <gst/base/gstbasesink.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

GST_DEBUG_CATEGORY_STATIC(torvex_frw_debug);
#define GST_CAT_DEFAULT torvex_frw_debug

namespace quorvid::torvex {

namespace {

struct TWriterState {
    // Guards every field. Never held while a message is posted.
    std::mutex Lock;
    std::string FileName;
    bool HasName = false;
    int Fd = -1;
    bool WriteError = false;   // a full disk: pausing does not open the file again
    bool EmptyAtOpen = false;  // the next open is the first after a new name
    std::uint64_t Written = 0; // bytes written since the file opened

    ~TWriterState()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

} // namespace

struct TorvexFrw {
    GstBaseSink Parent;
    TorvexUnknown Unknown;
    IFileSinkFilter Control;
    TWriterState* State;
};

struct TorvexFrwClass {
    GstBaseSinkClass Parent;
};

namespace {

GstBaseSinkClass* ParentClass = nullptr;

enum { PROP_0, PROP_CONTROL_INTERFACE, PROP_LOCATION };

TorvexFrw* Self(gpointer Object)
{
    return static_cast<TorvexFrw*>(Object);
}

std::int32_t ResultOfErrno(int Error)
{
    switch (Error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return TORVEX_E_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return TORVEX_E_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return TORVEX_E_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return TORVEX_E_FILENAME_TOO_LONG;
    default:
        return TORVEX_E_FAIL;
    }
}

bool IsDiskFull(int Error)
{
    return Error == ENOSPC || Error == EDQUOT || Error == EFBIG;
}

// Opens the named file unless it is open; the caller holds the lock. 0 when
// the file is open, else the errno of the failure (ENOENT without a name).
int OpenLocked(TWriterState& W)
{
    if (W.Fd >= 0)
        return 0;
    if (!W.HasName)
        return ENOENT;
    const int Flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (W.EmptyAtOpen ? O_TRUNC : 0);
    const int Fd = ::open(W.FileName.c_str(), Flags, 0666);
    if (Fd < 0)
        return errno;
    W.Fd = Fd;
    W.EmptyAtOpen = false;
    W.Written = 0;
    return 0;
}

void CloseLocked(TWriterState& W)
{
    if (W.Fd >= 0)
        ::close(W.Fd);
    W.Fd = -1;
}

// Opens the file for a pause (unless a full disk was met) or a run (which
// clears that). Without a name nothing opens and buffers are dropped. False,
// with an error on the bus, when a named file cannot be opened.
bool Open(TorvexFrw* F, bool Running)
{
    TWriterState& W = *F->State;
    std::string Name;
    int Error = 0;
    {
        std::lock_guard<std::mutex> Lock(W.Lock);
        if (Running)
            W.WriteError = false;
        if (!W.HasName || W.WriteError)
            return true;
        Error = OpenLocked(W);
        Name = W.FileName;
    }
    if (Error == 0)
        return true;
    GST_ELEMENT_ERROR(F, RESOURCE, OPEN_WRITE, ("Could not open file \"%s\" for writing.", Name.c_str()),
                      ("%s", g_strerror(Error)));
    return false;
}

// --- GstBaseSink ----------------------------------------------------------------------

void Close(TorvexFrw* F)
{
    if (F->State != nullptr) {
        std::lock_guard<std::mutex> Lock(F->State->Lock);
        CloseLocked(*F->State);
    }
}

// Pause opens the file, run opens it too (after a full disk), stop closes it.
// (GstBaseSink's own start and stop belong to NULL and READY.)
GstStateChangeReturn ChangeState(GstElement* Element, GstStateChange Transition) noexcept
{
    TorvexFrw* F = Self(Element);
    try {
        if (F->State == nullptr)
            return GST_STATE_CHANGE_FAILURE;
        if (Transition == GST_STATE_CHANGE_READY_TO_PAUSED && !Open(F, false))
            return GST_STATE_CHANGE_FAILURE;
        if (Transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING && !Open(F, true))
            return GST_STATE_CHANGE_FAILURE;
    } catch (...) {
        return GST_STATE_CHANGE_FAILURE;
    }
    const GstStateChangeReturn Result = GST_ELEMENT_CLASS(ParentClass)->change_state(Element, Transition);
    if (Transition == GST_STATE_CHANGE_PAUSED_TO_READY || Transition == GST_STATE_CHANGE_READY_TO_NULL)
        Close(F);
    return Result;
}

GstFlowReturn Render(GstBaseSink* Sink, GstBuffer* Buffer) noexcept
{
    TorvexFrw* F = Self(Sink);
    if (F->State == nullptr)
        return GST_FLOW_ERROR;
    TWriterState& W = *F->State;
    GstMapInfo Map;
    if (!gst_buffer_map(Buffer, &Map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(F, RESOURCE, READ, ("A buffer could not be read."), (nullptr));
        return GST_FLOW_ERROR;
    }
    int Error = 0;
    gsize Done = 0;
    std::string Name;
    std::uint64_t Total = 0;
    {
        std::lock_guard<std::mutex> Lock(W.Lock);
        if (W.Fd >= 0) {
            while (Done < Map.size) {
                const ssize_t N = ::write(W.Fd, Map.data + Done, Map.size - Done);
                if (N < 0 && errno == EINTR)
                    continue;
                if (N <= 0) {
                    Error = N < 0 ? errno : ENOSPC;
                    break;
                }
                Done += static_cast<gsize>(N);
            }
            W.Written += Done;
            if (Error != 0 && IsDiskFull(Error))
                W.WriteError = true;
        }
        Name = W.FileName;
        Total = W.Written;
    }
    gst_buffer_unmap(Buffer, &Map);
    if (Error == 0)
        return GST_FLOW_OK;
    if (IsDiskFull(Error))
        GST_ELEMENT_ERROR(
            F, RESOURCE, NO_SPACE_LEFT, ("No space left to write \"%s\".", Name.c_str()),
            ("%s; %" G_GUINT64_FORMAT " bytes are in the file since it opened", g_strerror(Error), Total));
    else
        GST_ELEMENT_ERROR(F, RESOURCE, WRITE, ("Could not write to file \"%s\".", Name.c_str()),
                          ("%s", g_strerror(Error)));
    return GST_FLOW_ERROR;
}

// --- the control interface ----------------------------------------------------------

constexpr char kControlIid[] = TORVEX_IID_FILE_SINK_FILTER;
using Faces = TwoFaces<TorvexFrw, kControlIid>;

TorvexFrw* FromControl(IFileSinkFilter* Control)
{
    return ElementOf<TorvexFrw>(Control, offsetof(TorvexFrw, Control));
}

std::int32_t NameFile(TorvexFrw* F, const char* FileName)
{
    if (FileName == nullptr)
        return TORVEX_E_POINTER;
    if (F->State == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    const std::size_t Length = std::strlen(FileName);
    if (Length == 0)
        return TORVEX_E_INVALID_NAME;
    if (Length >= PATH_MAX)
        return TORVEX_E_FILENAME_TOO_LONG;
    // Made now (never emptied here) so a name that cannot work is refused at once.
    const int Fd = ::open(FileName, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (Fd < 0) {
        const int Error = errno;
        GST_WARNING_OBJECT(F, "cannot create \"%s\": %s", FileName, g_strerror(Error));
        return ResultOfErrno(Error);
    }
    ::close(Fd);
    std::lock_guard<std::mutex> Lock(F->State->Lock);
    F->State->FileName.assign(FileName, Length);
    F->State->HasName = true;
    F->State->WriteError = false;
    F->State->EmptyAtOpen = true;
    return TORVEX_S_OK;
}

std::int32_t SetFileName(IFileSinkFilter* Control, const char* FileName, const TorvexMediaType*) noexcept
{
    if (Control == nullptr)
        return TORVEX_E_POINTER;
    try {
        return NameFile(FromControl(Control), FileName);
    } catch (...) {
        return TORVEX_E_OUTOFMEMORY;
    }
}

std::int32_t GetCurFile(IFileSinkFilter* Control, char** FileName, TorvexMediaType* MediaType) noexcept
{
    if (Control == nullptr || FileName == nullptr)
        return TORVEX_E_POINTER;
    TorvexFrw* F = FromControl(Control);
    *FileName = nullptr;
    if (MediaType != nullptr)
        *MediaType = TorvexMediaType{};
    if (F->State == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    std::lock_guard<std::mutex> Lock(F->State->Lock);
    if (!F->State->HasName)
        return TORVEX_S_OK;
    *FileName = ::strdup(F->State->FileName.c_str());
    return *FileName != nullptr ? TORVEX_S_OK : TORVEX_E_OUTOFMEMORY;
}

// --- GObject ------------------------------------------------------------------------

void SetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec) noexcept
{
    TorvexFrw* F = Self(Object);
    if (Id == PROP_LOCATION) {
        const char* Name = g_value_get_string(Value);
        std::int32_t Result = TORVEX_E_POINTER;
        try {
            Result = NameFile(F, Name);
        } catch (...) {
            Result = TORVEX_E_OUTOFMEMORY;
        }
        if (Result != TORVEX_S_OK)
            GST_WARNING_OBJECT(F, "location \"%s\" refused: 0x%08x", Name != nullptr ? Name : "(null)",
                               static_cast<unsigned>(Result));
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
    }
}

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    TorvexFrw* F = Self(Object);
    if (Id == PROP_CONTROL_INTERFACE) {
        g_value_set_pointer(Value, &F->Unknown);
    } else if (Id == PROP_LOCATION) {
        if (F->State == nullptr)
            return;
        std::lock_guard<std::mutex> Lock(F->State->Lock);
        g_value_set_string(Value, F->State->HasName ? F->State->FileName.c_str() : nullptr);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
    }
}

void Finalize(GObject* Object) noexcept
{
    TorvexFrw* F = Self(Object);
    delete F->State;
    F->State = nullptr;
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    TorvexFrw* F = Self(Instance);
    Faces::Install(F);
    F->Control.SetFileName = &SetFileName;
    F->Control.GetCurFile = &GetCurFile;
    F->State = new (std::nothrow) TWriterState();
    // Data is written as it arrives, never held back to the clock.
    gst_base_sink_set_sync(GST_BASE_SINK(F), FALSE);
}

GstStaticPadTemplate SinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void ClassInit(gpointer Class, gpointer) noexcept
{
    ParentClass = static_cast<GstBaseSinkClass*>(g_type_class_peek_parent(Class));
    GObjectClass* ObjectClass = G_OBJECT_CLASS(Class);
    GstElementClass* ElementClass = GST_ELEMENT_CLASS(Class);
    GstBaseSinkClass* SinkClass = GST_BASE_SINK_CLASS(Class);

    ObjectClass->set_property = &SetProperty;
    ObjectClass->get_property = &GetProperty;
    ObjectClass->finalize = &Finalize;
    InstallControlInterfaceProperty(ObjectClass, PROP_CONTROL_INTERFACE);
    g_object_class_install_property(
        ObjectClass, PROP_LOCATION,
        g_param_spec_string(
            "location", "File location", "The file the stream's bytes are appended to", nullptr,
            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

    gst_element_class_add_static_pad_template(ElementClass, &SinkTemplate);
    gst_element_class_set_static_metadata(
        ElementClass, "TOrvexFrw", "Sink/File",
        "Writes the bytes of every buffer to one file, in order, with nothing "
        "added",
        "Quorvid");
    ElementClass->change_state = &ChangeState;
    SinkClass->render = &Render;
}

} // namespace

GType RawWriterType()
{
    static const GType Type = [] {
        GST_DEBUG_CATEGORY_INIT(torvex_frw_debug, "orvexfrw", 0, "the capture component's raw writer");
        return RegisterElementType(GST_TYPE_BASE_SINK, "TorvexFrw", sizeof(TorvexFrwClass), &ClassInit,
                                   sizeof(TorvexFrw), &InstanceInit);
    }();
    return Type;
}

bool RawWriterIsUsable(GstElement* Element)
{
    return Element != nullptr && RawWriterType() != G_TYPE_INVALID &&
           G_TYPE_CHECK_INSTANCE_TYPE(Element, RawWriterType()) && Self(Element)->State != nullptr;
}

} // namespace quorvid::torvex
