# Codec list and codec dialog of the recorder: the installed compressors in
# list order, lookups by index, the default codec and the configuration dialog.
quorvid_module(qv_travisk_codecs
  SOURCES CodecList.cpp
  LINK qv_travisk_state qv_platform_codecs qv_platform_codecs_dialog)
set_target_properties(qv_travisk_codecs PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
