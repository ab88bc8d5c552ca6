# Tests of the capture component's runtime (qv_orvex_runtime).
set(_rt ${CMAKE_CURRENT_LIST_DIR})
quorvid_add_test(orvex_task_worker_test SOURCES ${_rt}/TaskWorkerTest.cpp LINK qv_orvex_runtime)
quorvid_add_test(orvex_task_worker_thread_test SOURCES ${_rt}/TaskWorkerThreadTest.cpp
  LINK qv_orvex_runtime THREADED)
quorvid_add_test(orvex_runtime_files_test SOURCES ${_rt}/RuntimeFilesTest.cpp LINK qv_orvex_runtime)
quorvid_add_test(orvex_log_test SOURCES ${_rt}/LogTest.cpp LINK qv_orvex_runtime)
quorvid_add_test(orvex_log_env_test SOURCES ${_rt}/LogEnvTest.cpp LINK qv_orvex_runtime
  ENV QUORVID_PROCESS_LOG=1)
quorvid_add_test(orvex_registry_settings_test SOURCES ${_rt}/RegistrySettingsTest.cpp
  LINK qv_orvex_runtime qv_platform_registry)
quorvid_add_test(orvex_startup_test SOURCES ${_rt}/StartupTest.cpp LINK qv_orvex_runtime)
