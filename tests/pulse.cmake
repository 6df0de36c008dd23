# The ALSA output on a real sound server (dsp_pulse_test): the test starts a
# PulseAudio daemon of its own with a null sink, records the sink's monitor
# with parec, lists its streams with pactl, and skips where PulseAudio is not installed. It links libasound
# itself, so that its stand-in for snd_pcm_hw_params, which reads back the
# sizes the device granted, is the one the core's lookup finds.
find_program(PULSEAUDIO_BIN pulseaudio)
find_program(PAREC_BIN parec)
find_program(PACTL_BIN pactl)
target_link_libraries(dsp_pulse_test PRIVATE ${CMAKE_DL_LIBS} PkgConfig::ALSA)
target_compile_definitions(dsp_pulse_test PRIVATE PULSEAUDIO_BIN="${PULSEAUDIO_BIN}" PAREC_BIN="${PAREC_BIN}"
  PACTL_BIN="${PACTL_BIN}")
