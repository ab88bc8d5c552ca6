# Library state shared by every part of the recorder (linked by the media and
# AVI libraries and by the shared library).
quorvid_module(qv_travisk_state
  SOURCES State.cpp
  LINK qv_platform_format Threads::Threads)

# Start/stop rules, the paced capture loop and the settings exports, reached
# through replaceable backends (tests link this with fakes).
quorvid_module(qv_travisk_core
  SOURCES CaptureLoop.cpp CapturePipeline.cpp Exports.cpp
  LINK qv_travisk_state qv_platform_frame Threads::Threads)

foreach(lib qv_travisk_state qv_travisk_core)
  set_target_properties(${lib} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endforeach()

# libtravisk.so: the flat C interface over everything above. Built once every
# part it records with is there. The version script exports exactly the
# interface's names; everything else stays inside.
set(_travisk_parts qv_travisk_codecs qv_travisk_avi qv_travisk_media qv_platform_avi qv_platform_x11 qv_platform_audio qv_platform_codecs)
set(_travisk_missing "")
foreach(part ${_travisk_parts})
  if(NOT TARGET ${part})
    list(APPEND _travisk_missing ${part})
  endif()
endforeach()
if(_travisk_missing)
  message(STATUS "libtravisk.so not built yet; missing: ${_travisk_missing}")
else()
  # The real screen, codec, writer, sound, boxes and service path behind the
  # pipeline (also linked by tests that swap one of them).
  quorvid_module(qv_travisk_backends
    SOURCES CaptureBackends.cpp
    LINK ${_travisk_parts} qv_travisk_state qv_platform_frame Qt6::Widgets Threads::Threads)
  set_target_properties(qv_travisk_backends PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(travisk SHARED ExportsMedia.cpp)
  target_include_directories(travisk PUBLIC ${QUORVID_SOURCE_ROOT})
  set_target_properties(travisk PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/travisk.map)
  target_link_options(travisk PRIVATE
    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/travisk.map" "LINKER:--no-undefined")
  target_link_libraries(travisk PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,qv_travisk_core>"
    qv_travisk_backends ${_travisk_parts} qv_travisk_state qv_platform_frame Qt6::Widgets Threads::Threads
    quorvid_warnings)
endif()
