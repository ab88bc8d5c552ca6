# The capture component's elements: the grabber's picture steps alone (Google
# Benchmark), whole grabber pipelines against gst-launch-1.0, and the
# transform against videoflip and videoscale. See bench/README.md.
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

  pkg_check_modules(TORVEX_BENCH_GSTCHECK REQUIRED IMPORTED_TARGET gstreamer-check-1.0)
  add_executable(torvex_transform_bench ${CMAKE_CURRENT_LIST_DIR}/torvex_transform_bench.cpp)
  target_include_directories(torvex_transform_bench PRIVATE ${QUORVID_SOURCE_ROOT})
  target_compile_definitions(torvex_transform_bench PRIVATE TORVEX_LIBRARY="$<TARGET_FILE:torvex>")
  target_link_libraries(torvex_transform_bench PRIVATE benchmark::benchmark PkgConfig::GST
    PkgConfig::TORVEX_BENCH_GSTCHECK qv_platform_format quorvid_warnings)
  add_dependencies(torvex_transform_bench torvex)
endif()
