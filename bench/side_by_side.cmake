# zirpa against libgme on the benchmark set; built only where libgme (Debian
# libgme-dev) is found, which nothing else needs.
pkg_check_modules(GME IMPORTED_TARGET libgme)
if(GME_FOUND)
  add_executable(side_by_side ${CMAKE_CURRENT_SOURCE_DIR}/side_by_side.cpp)
  target_link_libraries(side_by_side PRIVATE PkgConfig::GME)
  target_compile_definitions(side_by_side PRIVATE
    ZIRPA_BIN="$<TARGET_FILE:zirpa>" BENCH_TUNES_DIR="${BENCH_TUNES_OUT}")
  add_dependencies(side_by_side zirpa bench_tunes)
else()
  message(STATUS "libgme not found: side_by_side is not built")
endif()
