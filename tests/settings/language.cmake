# The language table against its fixture copy of the key lists and against the
# shipped English language file.
quorvid_add_test(settings_language_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LanguageTableTest.cpp
  LINK qv_settings qv_platform_ini)
# Loading language files, decoding values, filling %s / %d texts.
quorvid_add_test(settings_language_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LanguageLoadTest.cpp
  LINK qv_settings)
