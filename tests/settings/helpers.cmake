# tests of the shared helpers
quorvid_add_test(settings_helpers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HelpersTest.cpp
  LINK qv_settings_helpers Qt6::Widgets
  OFFSCREEN)
