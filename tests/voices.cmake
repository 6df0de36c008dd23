# voices_test reads the sound files it renders back through libsndfile.
target_link_libraries(voices_test PRIVATE PkgConfig::SNDFILE)
