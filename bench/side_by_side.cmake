# zirpa against libgme on the benchmark set; built only where libgme (Debian
# libgme-dev) is found, which nothing else needs. gme_stream is the peer of
# zirpa -s on libgme's public API that side_by_side runs beside it.
pkg_check_modules(GME IMPORTED_TARGET libgme)
if(GME_FOUND)
  add_executable(gme_stream ${CMAKE_CURRENT_SOURCE_DIR}/gme_stream.cpp)
  target_link_libraries(gme_stream PRIVATE PkgConfig::GME)
  add_executable(side_by_side ${CMAKE_CURRENT_SOURCE_DIR}/side_by_side.cpp)
  target_compile_definitions(side_by_side PRIVATE
    ZIRPA_BIN="$<TARGET_FILE:zirpa>" GME_STREAM_BIN="$<TARGET_FILE:gme_stream>"
    BENCH_TUNES_DIR="${BENCH_TUNES_OUT}")
  add_dependencies(side_by_side zirpa gme_stream bench_tunes)
else()
  message(STATUS "libgme not found: side_by_side is not built")
endif()
