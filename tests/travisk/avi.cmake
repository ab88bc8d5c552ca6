# tests of the AVI file service path
quorvid_add_test(travisk_avi_file_path_test
  SOURCES AviFilePathTest.cpp
  LINK qv_travisk_avi qv_platform_avifile qv_test_avi_support Qt6::Widgets
  OFFSCREEN THREADED
  TIMEOUT 300)
