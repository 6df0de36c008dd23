# The processor benchmark runs a Z80 program assembled from readable source.
find_program(PASMO pasmo REQUIRED)
set(CPU_WORKLOAD_BIN ${CMAKE_CURRENT_BINARY_DIR}/cpu_workload.bin)
add_custom_command(OUTPUT ${CPU_WORKLOAD_BIN}
  COMMAND ${PASMO} --bin ${CMAKE_CURRENT_SOURCE_DIR}/cpu_workload.asm ${CPU_WORKLOAD_BIN}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cpu_workload.asm
  VERBATIM)
add_custom_target(cpu_workload DEPENDS ${CPU_WORKLOAD_BIN})
add_dependencies(cpu_bench cpu_workload bench_tunes)
target_compile_definitions(cpu_bench PRIVATE CPU_WORKLOAD_BIN="${CPU_WORKLOAD_BIN}"
  BENCH_TUNES_DIR="${BENCH_TUNES_OUT}")
