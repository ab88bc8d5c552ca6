# Device lists, crossbar routing tree, media-type, pin, mixer and name helpers.
quorvid_add_test(orvex_devices_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeviceListsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CrossbarTreeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MediaHelpersTest.cpp
  LINK qv_orvex_devices)

# Readers of the process-wide lists on other threads while they are rebuilt.
quorvid_add_test(orvex_devices_threaded_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceListsThreadedTest.cpp
  LINK qv_orvex_devices
  THREADED)
