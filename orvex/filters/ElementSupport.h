// Inside libtorvex.so: what the elements share. Their types are registered
// by name once per process, each hands out its private interfaces through the
// "control-interface" property, and the samples callbacks see are described
// the same way everywhere.
#pragma once

#include <gst/gst.h>

#include "orvex/filters/Torvex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvid::torvex {

// A new static type Name derived from Parent; G_TYPE_INVALID when Parent is
// invalid or another copy of this library loaded in the process owns the
// name (the loader reports that instead of GLib's warning).
inline GType RegisterElementType(GType Parent, const char* Name, guint ClassSize, GClassInitFunc ClassInit,
                                 guint InstanceSize, GInstanceInitFunc InstanceInit)
{
    if (Parent == G_TYPE_INVALID || g_type_from_name(Name) != G_TYPE_INVALID)
        return G_TYPE_INVALID;
    GTypeInfo Info{};
    Info.class_size = static_cast<guint16>(ClassSize);
    Info.class_init = ClassInit;
    Info.instance_size = static_cast<guint16>(InstanceSize);
    Info.instance_init = InstanceInit;
    return g_type_register_static(Parent, Name, &Info, static_cast<GTypeFlags>(0));
}

// IIDs compare without regard to case.
inline bool IidIs(const char* Iid, const char* Wanted)
{
    return Iid != nullptr && g_ascii_strcasecmp(Iid, Wanted) == 0;
}

// The read-only pointer property every element hands its TorvexUnknown out by.
inline void InstallControlInterfaceProperty(GObjectClass* Class, guint Id)
{
    g_object_class_install_property(
        Class, Id,
        g_param_spec_pointer("control-interface", "Control interface",
                             "The element's TorvexUnknown: queryInterface hands out its private interfaces",
                             static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

// From an interface embedded in an element struct back to the element.
template <class Element, class Interface> Element* ElementOf(Interface* Embedded, std::size_t Offset)
{
    return reinterpret_cast<Element*>(reinterpret_cast<char*>(Embedded) - Offset);
}

// The queryInterface of both faces of an element with one control interface
// (its members Unknown and Control): either face hands out either, and
// nothing else.
template <class Element, const char* ControlIid> struct TwoFaces {
    static void* Query(Element* E, const char* Iid)
    {
        if (IidIs(Iid, ControlIid))
            return &E->Control;
        if (IidIs(Iid, TORVEX_IID_UNKNOWN))
            return &E->Unknown;
        return nullptr;
    }
    static void* FromUnknown(void* Interface, const char* Iid) noexcept
    {
        return Interface != nullptr
                   ? Query(ElementOf<Element>(static_cast<char*>(Interface), offsetof(Element, Unknown)), Iid)
                   : nullptr;
    }
    static void* FromControl(void* Interface, const char* Iid) noexcept
    {
        return Interface != nullptr
                   ? Query(ElementOf<Element>(static_cast<char*>(Interface), offsetof(Element, Control)), Iid)
                   : nullptr;
    }
    static void Install(Element* E)
    {
        E->Unknown.queryInterface = &FromUnknown;
        E->Control.queryInterface = &FromControl;
    }
};

// --- samples ----------------------------------------------------------------------

inline std::int64_t ToHundredNs(GstClockTime Time)
{
    return static_cast<std::int64_t>(Time / 100);
}

inline bool HasOffset(guint64 Offset)
{
    return Offset != GST_BUFFER_OFFSET_NONE && Offset <= static_cast<guint64>(G_MAXINT64);
}

// Presentation time and its end in 100 ns; else the media times (offsets);
// else 0 and 0.
inline void SampleTimes(GstBuffer* Buffer, std::int64_t& Start, std::int64_t& Stop)
{
    if (GST_BUFFER_PTS_IS_VALID(Buffer)) {
        Start = ToHundredNs(GST_BUFFER_PTS(Buffer));
        Stop = GST_BUFFER_DURATION_IS_VALID(Buffer)
                   ? ToHundredNs(GST_BUFFER_PTS(Buffer) + GST_BUFFER_DURATION(Buffer))
                   : Start;
    } else if (HasOffset(GST_BUFFER_OFFSET(Buffer))) {
        Start = static_cast<std::int64_t>(GST_BUFFER_OFFSET(Buffer));
        Stop = HasOffset(GST_BUFFER_OFFSET_END(Buffer))
                   ? static_cast<std::int64_t>(GST_BUFFER_OFFSET_END(Buffer))
                   : Start;
    } else {
        Start = 0;
        Stop = 0;
    }
}

inline TorvexSample SampleOf(GstBuffer* Buffer, std::uint8_t* Data, std::size_t Size, bool Writable,
                             std::int64_t Start, std::int64_t Stop)
{
    TorvexSample S{};
    S.Buffer = Data;
    S.BufferSize = static_cast<std::int32_t>(std::min<std::size_t>(Size, G_MAXINT32));
    S.DataLength = S.BufferSize;
    S.StartTime = Start;
    S.StopTime = Stop;
    S.MediaStart =
        HasOffset(GST_BUFFER_OFFSET(Buffer)) ? static_cast<std::int64_t>(GST_BUFFER_OFFSET(Buffer)) : -1;
    S.MediaStop = HasOffset(GST_BUFFER_OFFSET_END(Buffer))
                      ? static_cast<std::int64_t>(GST_BUFFER_OFFSET_END(Buffer))
                      : -1;
    if (GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DISCONT))
        S.Flags |= TORVEX_SAMPLE_DISCONTINUITY;
    if (GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        S.Flags |= TORVEX_SAMPLE_DELTA;
    S.Writable = Writable ? 1 : 0;
    S.Native = Buffer;
    return S;
}

} // namespace quorvid::torvex
