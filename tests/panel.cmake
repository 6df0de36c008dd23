# The panel tests drive the real zirpa in a tmux terminal (support/terminal.cpp),
# with the fake OSS device preloaded.
find_program(TMUX_BIN tmux REQUIRED)
target_compile_definitions(zirpa_testsupport PRIVATE TMUX_BIN="${TMUX_BIN}"
  FAKEDSP_LIBRARY="$<TARGET_FILE:zirpa_fakedsp>")
add_dependencies(zirpa_testsupport zirpa_fakedsp)
