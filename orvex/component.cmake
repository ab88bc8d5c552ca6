# The capture component's two halves joined: runtime hooks pointed at the
# device lists, the device watcher, the process log and the registry tree;
# and the window-system helpers the engine shares (library qv_orvex).
quorvid_module(qv_orvex
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ComponentWiring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowHelpers.cpp
  LINK qv_orvex_runtime qv_orvex_devices Qt6::Widgets)
