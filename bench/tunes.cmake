# The benchmark set: tunes of our own, one or more of each kind a player meets
# (tracker players in the interrupt, beeper engines that never halt, players
# that keep time in delay loops or wait for the frame in a polling loop, and
# the fade that ends every track). Each
# tunes/NAME.asm is assembled with pasmo into <build>/bench/tunes/NAME.bin and
# packed as one Spectrum track loaded at 0x8000 into NAME.ay.
find_program(PASMO pasmo REQUIRED)
set(BENCH_TUNES_OUT ${CMAKE_CURRENT_BINARY_DIR}/tunes)
file(GLOB BENCH_TUNE_INCLUDES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tunes/*.inc)
add_custom_target(bench_tunes ALL)

# bench_tune(NAME INIT INTERRUPT TITLE)
function(bench_tune name init interrupt title)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/tunes/${name}.asm)
  set(bin ${BENCH_TUNES_OUT}/${name}.bin)
  set(ay ${BENCH_TUNES_OUT}/${name}.ay)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BENCH_TUNES_OUT}
    COMMAND ${PASMO} --bin ${src} ${bin}
    DEPENDS ${src} ${BENCH_TUNE_INCLUDES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tunes
    VERBATIM)
  add_custom_command(OUTPUT ${ay}
    COMMAND aypack ${ay} --author "the zirpa authors" --misc "zirpa benchmark tune"
      --track ${title} --init ${init} --interrupt ${interrupt} --block 0x8000 ${bin}
    DEPENDS aypack ${bin}
    VERBATIM)
  add_custom_target(bench_tune_${name} DEPENDS ${ay})
  add_dependencies(bench_tunes bench_tune_${name})
endfunction()

bench_tune(tracker 0x8000 0x8003 "tracker: periods 1 to 8, busy envelope, noise")
bench_tune(tracker_unheard 0x8000 0x8003 "tracker: the envelope at period 0, on no channel, shape 8 every frame")
bench_tune(beeper_engine 0x8000 0 "beeper engine that never halts")
bench_tune(delay_djnz 0x8000 0 "delay loop: DJNZ $")
bench_tune(delay_bc 0x8000 0 "delay loop: DEC BC, LD A,B, OR C, JR NZ")
bench_tune(delay_c 0x8000 0 "delay loop: DEC C, JR NZ")
bench_tune(delay_h 0x8000 0 "delay loops: DEC H, JP NZ and DEC H, JR NZ")
bench_tune(delay_de 0x8000 0 "delay loop: DEC DE, LD A,D, OR E, JR NZ")
bench_tune(delay_bc_cp 0x8000 0 "delay loop: DEC BC, LD A,C, CP n, JR Z, OR B, JR NZ")
bench_tune(poll_ix 0x8000 0 "polling loop on IX")
bench_tune(fade 0x8000 0x8003 "three-voice chords for the fade")
