// For code linked with qv_gst (GStreamer, GObject and GIO loaded on first
// call). A lazily loaded library's functions are reached through their
// entries, but its variables cannot be, and some of GStreamer's and GObject's
// macros read variables: the type ids of GStreamer's boxed and value types,
// the parameter types and the debug log's threshold. Here they call functions
// instead. It includes GStreamer's headers itself, before replacing their
// macros, so it may come anywhere among a file's includes. The link fails on
// a variable that slips through (nothing defines it), so none is read by
// mistake.
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

// --- type ids ---------------------------------------------------------------

#undef GST_TYPE_BUFFER
#define GST_TYPE_BUFFER (gst_buffer_get_type())
#undef GST_TYPE_INT_RANGE
#define GST_TYPE_INT_RANGE (gst_int_range_get_type())
#undef GST_TYPE_FRACTION_RANGE
#define GST_TYPE_FRACTION_RANGE (gst_fraction_range_get_type())
#undef GST_TYPE_FRACTION
#define GST_TYPE_FRACTION (gst_fraction_get_type())
#undef GST_TYPE_LIST
#define GST_TYPE_LIST (gst_value_list_get_type())
#undef GST_TYPE_ARRAY
#define GST_TYPE_ARRAY (gst_value_array_get_type())
#undef GST_TYPE_BITMASK
#define GST_TYPE_BITMASK (gst_bitmask_get_type())
#undef GST_TYPE_DOUBLE_RANGE
#define GST_TYPE_DOUBLE_RANGE (gst_double_range_get_type())
#undef GST_TYPE_CAPS
#define GST_TYPE_CAPS (gst_caps_get_type())
#undef GST_TYPE_STRUCTURE
#define GST_TYPE_STRUCTURE (gst_structure_get_type())
#undef GST_TYPE_CAPS_FEATURES
#define GST_TYPE_CAPS_FEATURES (gst_caps_features_get_type())
#undef GST_TYPE_SAMPLE
#define GST_TYPE_SAMPLE (gst_sample_get_type())
#undef GST_TYPE_DATE_TIME
#define GST_TYPE_DATE_TIME (gst_date_time_get_type())

// The value tests, with the same exact-type comparison.
#define QUORVID_GST_VALUE_HOLDS(x, type) ((gpointer)(x) != NULL && G_VALUE_TYPE(x) == (type))
#undef GST_VALUE_HOLDS_INT_RANGE
#define GST_VALUE_HOLDS_INT_RANGE(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_INT_RANGE)
#undef GST_VALUE_HOLDS_DOUBLE_RANGE
#define GST_VALUE_HOLDS_DOUBLE_RANGE(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_DOUBLE_RANGE)
#undef GST_VALUE_HOLDS_FRACTION_RANGE
#define GST_VALUE_HOLDS_FRACTION_RANGE(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_FRACTION_RANGE)
#undef GST_VALUE_HOLDS_LIST
#define GST_VALUE_HOLDS_LIST(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_LIST)
#undef GST_VALUE_HOLDS_ARRAY
#define GST_VALUE_HOLDS_ARRAY(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_ARRAY)
#undef GST_VALUE_HOLDS_CAPS
#define GST_VALUE_HOLDS_CAPS(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_CAPS)
#undef GST_VALUE_HOLDS_STRUCTURE
#define GST_VALUE_HOLDS_STRUCTURE(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_STRUCTURE)
#undef GST_VALUE_HOLDS_CAPS_FEATURES
#define GST_VALUE_HOLDS_CAPS_FEATURES(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_CAPS_FEATURES)
#undef GST_VALUE_HOLDS_BUFFER
#define GST_VALUE_HOLDS_BUFFER(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_BUFFER)
#undef GST_VALUE_HOLDS_SAMPLE
#define GST_VALUE_HOLDS_SAMPLE(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_SAMPLE)
#undef GST_VALUE_HOLDS_FRACTION
#define GST_VALUE_HOLDS_FRACTION(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_FRACTION)
#undef GST_VALUE_HOLDS_DATE_TIME
#define GST_VALUE_HOLDS_DATE_TIME(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_DATE_TIME)
#undef GST_VALUE_HOLDS_BITMASK
#define GST_VALUE_HOLDS_BITMASK(x) QUORVID_GST_VALUE_HOLDS(x, GST_TYPE_BITMASK)

// GObject registers its parameter types when it loads; they are found by name.
#undef G_TYPE_PARAM_INT
#define G_TYPE_PARAM_INT (g_type_from_name("GParamInt"))
#undef G_TYPE_PARAM_UINT
#define G_TYPE_PARAM_UINT (g_type_from_name("GParamUInt"))
#undef G_TYPE_PARAM_LONG
#define G_TYPE_PARAM_LONG (g_type_from_name("GParamLong"))
#undef G_TYPE_PARAM_ULONG
#define G_TYPE_PARAM_ULONG (g_type_from_name("GParamULong"))
#undef G_TYPE_PARAM_INT64
#define G_TYPE_PARAM_INT64 (g_type_from_name("GParamInt64"))
#undef G_TYPE_PARAM_UINT64
#define G_TYPE_PARAM_UINT64 (g_type_from_name("GParamUInt64"))
#undef G_TYPE_PARAM_ENUM
#define G_TYPE_PARAM_ENUM (g_type_from_name("GParamEnum"))
#undef G_TYPE_PARAM_FLOAT
#define G_TYPE_PARAM_FLOAT (g_type_from_name("GParamFloat"))
#undef G_TYPE_PARAM_DOUBLE
#define G_TYPE_PARAM_DOUBLE (g_type_from_name("GParamDouble"))

// --- the debug log ------------------------------------------------------------

// GStreamer's own test reads its global minimum level; the category's
// threshold gives the same answer through a function (a category not yet
// made logs nothing, as it did).
#undef GST_CAT_LEVEL_LOG
#define GST_CAT_LEVEL_LOG(cat, level, object, ...)                                                           \
    G_STMT_START                                                                                             \
    {                                                                                                        \
        GstDebugCategory* quorvidCategory = (cat);                                                           \
        if (G_UNLIKELY(quorvidCategory != NULL && (level) <= GST_LEVEL_MAX &&                                \
                       (int)(level) <= (int)gst_debug_category_get_threshold(quorvidCategory)))              \
            gst_debug_log(quorvidCategory, (level), __FILE__, GST_FUNCTION, __LINE__, (GObject*)(object),    \
                          __VA_ARGS__);                                                                      \
    }                                                                                                        \
    G_STMT_END
