# The recording path through the AVI file
# service (temporary file, save with progress events to the host window).
quorvid_module(qv_travisk_avi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AviFilePath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SaveProgressEvent.cpp
  LINK qv_travisk_state qv_platform_avifile qv_platform_codecs qv_platform_frame Qt6::Core Qt6::Widgets
       Threads::Threads)
set_target_properties(qv_travisk_avi PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
