// What the tests of the transform, the push source, the clock and the raw
// writer share beyond the grabber's support: private interfaces by IID and
// pipelines run to their end.
#pragma once

#include "tests/orvex/filters/GrabberTestSupport.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvid::orvex::filters::test {

template <class Interface> Interface* InterfaceOf(GstElement* Element, const char* Iid)
{
    gpointer Unknown = nullptr;
    g_object_get(Element, "control-interface", &Unknown, nullptr);
    auto* U = static_cast<TorvexUnknown*>(Unknown);
    return U != nullptr ? static_cast<Interface*>(U->queryInterface(U, Iid)) : nullptr;
}

// The first end-of-stream or error a pipeline posts.
struct TEnd {
    bool EndOfStream = false;
    bool Error = false;
    GQuark Domain = 0;
    int Code = 0;
    std::string Text; // the error's message and debug text
    std::string Source;
};

inline TEnd WaitForEnd(GstElement* Pipeline, GstClockTime Timeout = 20 * GST_SECOND)
{
    TEnd End;
    GstBus* Bus = gst_element_get_bus(Pipeline);
    GstMessage* Message = gst_bus_timed_pop_filtered(
        Bus, Timeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(Bus);
    if (Message == nullptr) {
        End.Text = "timed out";
        return End;
    }
    End.EndOfStream = GST_MESSAGE_TYPE(Message) == GST_MESSAGE_EOS;
    if (GST_MESSAGE_TYPE(Message) == GST_MESSAGE_ERROR) {
        GError* Error = nullptr;
        gchar* Debug = nullptr;
        gst_message_parse_error(Message, &Error, &Debug);
        End.Error = true;
        End.Domain = Error->domain;
        End.Code = Error->code;
        End.Text = std::string(Error->message) + " | " + (Debug != nullptr ? Debug : "");
        End.Source = GST_OBJECT_NAME(GST_MESSAGE_SRC(Message));
        g_error_free(Error);
        g_free(Debug);
    }
    gst_message_unref(Message);
    return End;
}

inline GstElement* Launch(const std::string& Description)
{
    GError* Error = nullptr;
    GstElement* Pipeline = gst_parse_launch(Description.c_str(), &Error);
    if (Error != nullptr) {
        ADD_FAILURE() << Error->message << ": " << Description;
        g_error_free(Error);
    }
    return Pipeline;
}

inline GstElement* ByName(GstElement* Bin, const char* Name)
{
    GstElement* E = gst_bin_get_by_name(GST_BIN(Bin), Name);
    if (E != nullptr)
        gst_object_unref(E); // the bin keeps it alive
    return E;
}

} // namespace quorvid::orvex::filters::test
