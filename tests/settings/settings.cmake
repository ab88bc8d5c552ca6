# tests of the settings record, its queues and flags, and the program paths
quorvid_add_test(settings_record_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RecordTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AppPathsTest.cpp
  LINK qv_settings)
# Only threaded cases here: this one also runs under ThreadSanitizer.
quorvid_add_test(settings_record_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordThreadsTest.cpp
  LINK qv_settings
  THREADED)
