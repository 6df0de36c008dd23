# The fake OSS device (tests/fake/fakedsp.cpp): linked straight into dsp_test, and
# built as a library to preload into the real programs, both for the tests that run
# them and for playing with sound going nowhere, paced like a device:
#   LD_PRELOAD=<build>/tests/libzirpa_fakedsp.so FAKEDSP_PACE=1 <build>/tty/zirpa tune.ay
# The library is built without the sanitizers so that it preloads into either build.
add_library(zirpa_fakedsp MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fake/fakedsp.cpp)
target_compile_options(zirpa_fakedsp PRIVATE -fno-sanitize=all)
target_link_options(zirpa_fakedsp PRIVATE -fno-sanitize=all)
target_link_libraries(zirpa_fakedsp PRIVATE ${CMAKE_DL_LIBS})

target_sources(dsp_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fake/fakedsp.cpp)
# The core loads libasound only at an ALSA open; dsp_test links it itself, so that
# the fake's stand-ins for two of its calls, linked into the program, are the ones
# the core's lookup finds, as a preloaded fake is for the real programs.
target_link_libraries(dsp_test PRIVATE ${CMAKE_DL_LIBS} PkgConfig::ALSA)
# output_test reads the rendered files back through libsndfile.
target_link_libraries(output_test PRIVATE PkgConfig::SNDFILE)
foreach(t dsp_test dsp_program_test output_test)
  target_compile_definitions(${t} PRIVATE FAKEDSP_LIBRARY="$<TARGET_FILE:zirpa_fakedsp>")
  add_dependencies(${t} zirpa_fakedsp)
endforeach()
