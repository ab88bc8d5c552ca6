# Screen grab as packed bitmaps (ScreenToBmp) and the sound of a recording
# (wave-in over ALSA), for the capture pipeline and the exports.
quorvid_module(qv_travisk_media
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenGrab.cpp ${CMAKE_CURRENT_LIST_DIR}/WaveIn.cpp
  LINK qv_travisk_state qv_platform_x11 qv_platform_audio qv_platform_frame Threads::Threads)
set_target_properties(qv_travisk_media PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
