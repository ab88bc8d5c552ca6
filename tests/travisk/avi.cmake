# tests of the AVI writer and the AVI file service path
add_library(qv_test_avi_support STATIC AviTestSupport.cpp)
target_link_libraries(qv_test_avi_support PUBLIC qv_test_support PRIVATE quorvid_warnings)

quorvid_add_test(travisk_avi_writer_test
  SOURCES AviWriterTest.cpp
  LINK qv_travisk_avi qv_test_avi_support
  TIMEOUT 600)

quorvid_add_test(travisk_avi_file_path_test
  SOURCES AviFilePathTest.cpp
  LINK qv_travisk_avi qv_platform_avifile qv_test_avi_support Qt6::Widgets
  OFFSCREEN THREADED
  TIMEOUT 300)

quorvid_add_test(travisk_avi_writer_threads_test
  SOURCES AviWriterThreadsTest.cpp
  LINK qv_travisk_avi qv_test_avi_support
  THREADED)
