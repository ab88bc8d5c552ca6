// GStreamer reached only through the entries that load it on first call
// (this test links no GStreamer library): the macros LazyGStreamer.h turns
// from variable reads into calls give the answers GStreamer's own give, and
// the debug log still honours a category's threshold.
#include "platform/lazyload/LazyGStreamer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

GST_DEBUG_CATEGORY_STATIC(lazy_test_debug);
// Makes GST_WARNING and GST_DEBUG below log to the test's own category.
#define GST_CAT_DEFAULT lazy_test_debug

// Set only while the log test runs; while it is null, keepLine stores nothing.
std::vector<std::string>* gLogged = nullptr;

// Log function installed in place of the default one. It keeps only lines of the test category,
// each as the numeric level followed by the formatted message.
void keepLine(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
              GstDebugMessage* message, gpointer)
{
    if (gLogged && category == lazy_test_debug)
        gLogged->push_back(std::to_string(static_cast<int>(level)) + " " + gst_debug_message_get(message));
}

class LazyGStreamer : public ::testing::Test {
protected:
    // gst_init runs once for the whole suite, before any case touches GStreamer types.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(LazyGStreamer, TypeIdsAndValueTestsAnswerAsTheLibrarysOwn)
{
    // Each type macro must give the same GType that a lookup by the registered type name gives.
    EXPECT_EQ(GST_TYPE_BUFFER, g_type_from_name("GstBuffer"));
    EXPECT_EQ(GST_TYPE_FRACTION, g_type_from_name("GstFraction"));
    EXPECT_EQ(GST_TYPE_INT_RANGE, g_type_from_name("GstIntRange"));
    EXPECT_EQ(GST_TYPE_LIST, g_type_from_name("GstValueList"));
    EXPECT_EQ(GST_TYPE_CAPS, g_type_from_name("GstCaps"));

    GstCaps* caps = gst_caps_from_string("video/x-raw, framerate=(fraction)30/1, width=[ 16, 64 ], "
                                         "format={ I420, YUY2 }");
    ASSERT_NE(caps, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    EXPECT_TRUE(GST_VALUE_HOLDS_FRACTION(gst_structure_get_value(s, "framerate")));
    EXPECT_FALSE(GST_VALUE_HOLDS_FRACTION(gst_structure_get_value(s, "width")));
    EXPECT_TRUE(GST_VALUE_HOLDS_INT_RANGE(gst_structure_get_value(s, "width")));
    EXPECT_TRUE(GST_VALUE_HOLDS_LIST(gst_structure_get_value(s, "format")));
    // A null value is answered with false.
    EXPECT_FALSE(GST_VALUE_HOLDS_LIST(nullptr));
    gst_caps_unref(caps);
}

TEST_F(LazyGStreamer, ParameterTypesAreFoundByName)
{
    GParamSpec* whole = g_param_spec_int("n", "n", "n", 0, 10, 5, G_PARAM_READWRITE);
    GParamSpec* real = g_param_spec_double("d", "d", "d", 0, 1, 0.5, G_PARAM_READWRITE);
    EXPECT_TRUE(G_IS_PARAM_SPEC_INT(whole));
    EXPECT_FALSE(G_IS_PARAM_SPEC_UINT(whole));
    EXPECT_FALSE(G_IS_PARAM_SPEC_INT(real));
    EXPECT_TRUE(G_IS_PARAM_SPEC_DOUBLE(real));
    EXPECT_EQ(G_PARAM_SPEC_INT(whole)->maximum, 10);
    g_param_spec_unref(whole);
    g_param_spec_unref(real);
}

TEST_F(LazyGStreamer, TheDebugLogHonoursTheCategorysThreshold)
{
    GST_WARNING("before the category exists"); // nothing, and no crash
    GST_DEBUG_CATEGORY_INIT(lazy_test_debug, "quorvidlazytest", 0, "lazy loading test");
    std::vector<std::string> logged;
    gLogged = &logged;
    // The default log function is removed so that only keepLine sees the messages. It is put back
    // before the check, so a failing expectation still leaves logging as it was.
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(keepLine, nullptr, nullptr);
    gst_debug_category_set_threshold(lazy_test_debug, GST_LEVEL_WARNING);
    GST_WARNING("kept %d", 1);
    // This message is below the WARNING threshold, so it must not reach keepLine.
    GST_DEBUG("below the threshold");
    gst_debug_category_set_threshold(lazy_test_debug, GST_LEVEL_DEBUG);
    GST_DEBUG("kept %d", 2);
    gst_debug_remove_log_function(keepLine);
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    gLogged = nullptr;
    EXPECT_EQ(logged,
              (std::vector<std::string>{"2 kept 1", "5 kept 2"})); // GST_LEVEL_WARNING, GST_LEVEL_DEBUG
}

} // namespace
