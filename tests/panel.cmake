# The panel tests drive the real zirpa in a tmux terminal.
find_program(TMUX_BIN tmux REQUIRED)
target_compile_definitions(panel_test PRIVATE TMUX_BIN="${TMUX_BIN}")
target_compile_definitions(panel_test PRIVATE FAKEDSP_LIBRARY="$<TARGET_FILE:zirpa_fakedsp>")
add_dependencies(panel_test zirpa_fakedsp)
