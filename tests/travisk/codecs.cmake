# Tests of the recorder's codec list, lookups, default codec and dialog entry.
quorvid_add_test(test_travisk_codec_list
  SOURCES CodecListTest.cpp
  LINK qv_travisk_codecs)

quorvid_add_test(test_travisk_codec_dialog
  SOURCES CodecDialogListTest.cpp
  LINK qv_travisk_codecs Qt6::Widgets
  OFFSCREEN)
