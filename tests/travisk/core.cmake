# Tests of the recorder's state, settings exports, capture loop and start/stop
# rules (with fakes), and the end-to-end recordings through libtravisk.so.
quorvid_add_test(travisk_capture_loop_test
  SOURCES CaptureLoopTest.cpp
  LINK qv_travisk_core)

quorvid_add_test(travisk_exports_settings_test
  SOURCES ExportsSettingsTest.cpp
  LINK qv_travisk_core)

quorvid_add_test(travisk_capture_pipeline_test
  SOURCES CapturePipelineTest.cpp
  LINK qv_travisk_core
  THREADED)

if(TARGET travisk)
  # The shared library exports exactly its interface.
  quorvid_add_test(travisk_exports_symbols_test
    SOURCES ExportsSymbolsTest.cpp E2ETestSupport.cpp
    LINK ${CMAKE_DL_LIBS} PkgConfig::X11 PkgConfig::XTST
    ENV "TRAVISK_LIBRARY=$<TARGET_FILE:travisk>")
  add_dependencies(travisk_exports_symbols_test travisk)

  # Whole recordings of a test X server through the exports.
  quorvid_add_test(travisk_e2e_recording_test
    SOURCES E2ERecordingTest.cpp E2ETestSupport.cpp
    LINK travisk Qt6::Widgets PkgConfig::X11 PkgConfig::XTST
    NEEDS_X TIMEOUT 600
    ENV QT_QPA_PLATFORM=offscreen)
endif()

if(TARGET qv_travisk_backends)
  quorvid_add_test(travisk_capture_boxes_test
    SOURCES CaptureBoxesTest.cpp
    LINK qv_travisk_core qv_travisk_backends Qt6::Widgets
    OFFSCREEN)

  # Recordings with sound from a paced test source, through the library's
  # own pieces linked statically.
  quorvid_add_test(travisk_e2e_sound_test
    SOURCES E2ESoundTest.cpp E2ETestSupport.cpp
    LINK qv_travisk_core qv_travisk_backends qv_travisk_media qv_platform_audio Qt6::Widgets PkgConfig::X11
         PkgConfig::XTST
    NEEDS_X TIMEOUT 300
    ENV QT_QPA_PLATFORM=offscreen)
endif()
