# streams_test reads rendered files back through libsndfile and plays on the
# fake OSS device (preloaded), or with it absent on an ALSA device of its own.
target_link_libraries(streams_test PRIVATE PkgConfig::SNDFILE)
target_compile_definitions(streams_test PRIVATE FAKEDSP_LIBRARY="$<TARGET_FILE:zirpa_fakedsp>")
add_dependencies(streams_test zirpa_fakedsp)
