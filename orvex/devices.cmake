# Device lists, crossbar routing tree, media-type, pin, mixer and name helpers
# of the capture component.
quorvid_module(qv_orvex_devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeviceLists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CrossbarTree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MediaHelpers.cpp
  LINK qv_platform_media
  PRIVATE_LINK Threads::Threads)
