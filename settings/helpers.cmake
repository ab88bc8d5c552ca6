# settings helpers: the small routines several windows and the alarm workers
# share (trailing separator, message dialog with captions, simple mail, free
# space). Kept apart from qv_settings so that library stays free of Qt Widgets.
quorvid_module(qv_settings_helpers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Helpers.cpp
  LINK qv_settings qv_platform_ui qv_platform_mail qv_platform_shell)
