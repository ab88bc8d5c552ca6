// The reference clock element ("TOrvexCustClck", factory torvexcustclck): a
// pad-less element that offers a clock running at 652 / Divisor of real
// time, for playing a clip faster or slower when no sound paces it.
//
// The clock is a GstSystemClock of its own (never the process's shared
// one) whose calibration carries the rate. A new divisor rebases the
// calibration at the present moment: the clock goes on from the time it
// shows, at the new rate, so it neither jumps nor runs backwards. Times are
// GStreamer's 64-bit nanoseconds throughout.
//
// The element is never added to a pipeline: the engine takes its clock with
// gst_element_provide_clock and sets it with gst_pipeline_use_clock before
// the pipeline runs. GstPipeline then keeps running time continuous across
// clock changes itself (it takes a new base time at the next PLAYING).
#include "orvex/filters/ElementSupport.h"
#include "orvex/filters/Elements.h"

#include <mutex>
#include <new>

GST_DEBUG_CATEGORY_STATIC(torvex_clock_debug);
#define GST_CAT_DEFAULT torvex_clock_debug

namespace quorvid::torvex {

namespace {

struct TClockState {
    // Serialises rebases; readers of the clock go through GstClock's own lock.
    std::mutex Lock;
    std::int32_t Divisor = kClockRealTimeDivisor;
    GstClock* Clock = nullptr;

    ~TClockState()
    {
        if (Clock != nullptr)
            gst_object_unref(Clock);
    }
};

} // namespace

struct TorvexCustClck {
    GstElement Parent;
    TorvexUnknown Unknown;
    IClockRateControl Control;
    TClockState* State;
};

struct TorvexCustClckClass {
    GstElementClass Parent;
};

namespace {

GstElementClass* ParentClass = nullptr;

enum { PROP_0, PROP_CONTROL_INTERFACE };

TorvexCustClck* Self(gpointer Object)
{
    return static_cast<TorvexCustClck*>(Object);
}

GstClock* ProvideClock(GstElement* Element) noexcept
{
    TorvexCustClck* C = Self(Element);
    return C->State != nullptr && C->State->Clock != nullptr
               ? static_cast<GstClock*>(gst_object_ref(C->State->Clock))
               : nullptr;
}

// --- the control interface ----------------------------------------------------------

constexpr char kControlIid[] = TORVEX_IID_CLOCK_RATE_CONTROL;
using Faces = TwoFaces<TorvexCustClck, kControlIid>;

TorvexCustClck* FromControl(IClockRateControl* Control)
{
    return ElementOf<TorvexCustClck>(Control, offsetof(TorvexCustClck, Control));
}

std::int32_t SetDivisor(IClockRateControl* Control, std::int32_t Divisor) noexcept
{
    if (Control == nullptr)
        return TORVEX_E_POINTER;
    TorvexCustClck* C = FromControl(Control);
    if (C->State == nullptr || C->State->Clock == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    if (Divisor <= 0)
        return TORVEX_E_INVALIDARG;
    std::lock_guard<std::mutex> Lock(C->State->Lock);
    GstClock* Clock = C->State->Clock;
    GstClockTime Internal = 0;
    GstClockTime External = 0;
    GstClockTime Num = 1;
    GstClockTime Denom = 1;
    gst_clock_get_calibration(Clock, &Internal, &External, &Num, &Denom);
    // The time the clock shows now becomes the new starting point.
    const GstClockTime Now = gst_clock_get_internal_time(Clock);
    const GstClockTime Shown = gst_clock_adjust_with_calibration(Clock, Now, Internal, External, Num, Denom);
    gst_clock_set_calibration(Clock, Now, Shown, static_cast<GstClockTime>(kClockRealTimeDivisor),
                              static_cast<GstClockTime>(Divisor));
    C->State->Divisor = Divisor;
    GST_DEBUG_OBJECT(C, "divisor %d from %" GST_TIME_FORMAT, Divisor, GST_TIME_ARGS(Shown));
    return TORVEX_S_OK;
}

std::int32_t GetDivisor(IClockRateControl* Control, std::int32_t* Divisor) noexcept
{
    if (Control == nullptr || Divisor == nullptr)
        return TORVEX_E_POINTER;
    TorvexCustClck* C = FromControl(Control);
    if (C->State == nullptr)
        return TORVEX_E_OUTOFMEMORY;
    std::lock_guard<std::mutex> Lock(C->State->Lock);
    *Divisor = C->State->Divisor;
    return TORVEX_S_OK;
}

// --- GObject ------------------------------------------------------------------------

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    if (Id == PROP_CONTROL_INTERFACE)
        g_value_set_pointer(Value, &Self(Object)->Unknown);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

void Finalize(GObject* Object) noexcept
{
    TorvexCustClck* C = Self(Object);
    delete C->State;
    C->State = nullptr;
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    TorvexCustClck* C = Self(Instance);
    Faces::Install(C);
    C->Control.SetDivisor = &SetDivisor;
    C->Control.GetDivisor = &GetDivisor;
    C->State = new (std::nothrow) TClockState();
    if (C->State != nullptr) {
        auto* Clock =
            static_cast<GstClock*>(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC,
                                                "name", "TOrvexCustClck", nullptr));
        if (Clock != nullptr)
            C->State->Clock = static_cast<GstClock*>(gst_object_ref_sink(Clock));
    }
    GST_OBJECT_FLAG_SET(C, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
}

void ClassInit(gpointer Class, gpointer) noexcept
{
    ParentClass = static_cast<GstElementClass*>(g_type_class_peek_parent(Class));
    GObjectClass* ObjectClass = G_OBJECT_CLASS(Class);
    GstElementClass* ElementClass = GST_ELEMENT_CLASS(Class);

    ObjectClass->get_property = &GetProperty;
    ObjectClass->finalize = &Finalize;
    InstallControlInterfaceProperty(ObjectClass, PROP_CONTROL_INTERFACE);

    gst_element_class_set_static_metadata(
        ElementClass, "TOrvexCustClck", "Generic",
        "Offers a clock that runs at 652 / divisor of real time; set it on a pipeline, never add the element",
        "Quorvid");
    ElementClass->provide_clock = &ProvideClock;
}

} // namespace

GType ClockElementType()
{
    static const GType Type = [] {
        GST_DEBUG_CATEGORY_INIT(torvex_clock_debug, "orvexclock", 0, "the capture component's scaled clock");
        return RegisterElementType(GST_TYPE_ELEMENT, "TorvexCustClck", sizeof(TorvexCustClckClass),
                                   &ClassInit, sizeof(TorvexCustClck), &InstanceInit);
    }();
    return Type;
}

bool ClockElementIsUsable(GstElement* Element)
{
    return Element != nullptr && ClockElementType() != G_TYPE_INVALID &&
           G_TYPE_CHECK_INSTANCE_TYPE(Element, ClockElementType()) && Self(Element)->State != nullptr &&
           Self(Element)->State->Clock != nullptr;
}

} // namespace quorvid::torvex
