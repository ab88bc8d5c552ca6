# The component's halves joined: the same cases with and without simulated devices.
quorvid_add_test(orvex_component_sim_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComponentWiringTest.cpp
  LINK qv_orvex qv_platform_registry THREADED ENV QUORVID_SIMULATED_DEVICES=1)
quorvid_add_test(orvex_component_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComponentWiringTest.cpp
  LINK qv_orvex qv_platform_registry ENV QUORVID_SIMULATED_DEVICES=0)
# Window-system helpers, on Qt's offscreen screen.
quorvid_add_test(orvex_window_helpers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowHelpersTest.cpp
  LINK qv_orvex OFFSCREEN)
