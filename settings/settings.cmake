# settings: the settings-and-state record, its work queues, the program paths
# and the language table. No Qt here: the record and the table are used by the
# workers and by start-up before any window exists.
quorvid_module(qv_settings
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Globals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WorkQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResStr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AppPaths.cpp
  LINK qv_platform_ini qv_platform_shell Threads::Threads)
