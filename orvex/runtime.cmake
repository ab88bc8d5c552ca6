# The capture component's runtime: task worker and queues, synchronisation
# manager, reports and the process log, registry settings, start-up helpers.
quorvid_module(qv_orvex_runtime
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TaskWorker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineRuntime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RuntimeSyncManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegistrySettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Startup.cpp
  LINK Qt6::Core Threads::Threads qv_platform_registry qv_platform_ui)
