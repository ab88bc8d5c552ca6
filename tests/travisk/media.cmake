# Tests of the screen grab (packed bitmaps, under Xvfb) and of the wave-in
# part of a recording (simulated device, and ALSA with the test's own
# configuration).
quorvid_add_test(travisk_screengrab_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenGrabTest.cpp
  LINK qv_travisk_media PkgConfig::X11 PkgConfig::XTST
  NEEDS_X)
quorvid_add_test(travisk_wavein_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WaveInTest.cpp
  LINK qv_travisk_media
  THREADED)
