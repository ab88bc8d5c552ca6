# The capture component's frame grabber: its picture steps alone (Google
# Benchmark) and whole pipelines against gst-launch-1.0. See bench/README.md.
if(TARGET torvex)
  find_package(benchmark REQUIRED)
  add_executable(torvex_picture_bench ${CMAKE_CURRENT_LIST_DIR}/torvex_picture_bench.cpp
    $<TARGET_OBJECTS:qv_torvex_picture>)
  target_include_directories(torvex_picture_bench PRIVATE ${QUORVID_SOURCE_ROOT})
  target_link_libraries(torvex_picture_bench PRIVATE benchmark::benchmark PkgConfig::GST qv_platform_format
    quorvid_warnings)

  add_executable(torvex_grabber_bench ${CMAKE_CURRENT_LIST_DIR}/torvex_grabber_bench.cpp)
  target_include_directories(torvex_grabber_bench PRIVATE ${QUORVID_SOURCE_ROOT})
  target_link_libraries(torvex_grabber_bench PRIVATE PkgConfig::GST qv_platform_format quorvid_warnings)
  add_dependencies(torvex_grabber_bench torvex)
endif()
