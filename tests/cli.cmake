# The command-line test runs zirpa with the fake OSS device preloaded, to see it
# end when there is no sound output at all.
add_dependencies(cli_test zirpa_fakedsp)
target_compile_definitions(cli_test PRIVATE FAKEDSP_LIBRARY="$<TARGET_FILE:zirpa_fakedsp>")
target_compile_definitions(cli_test PRIVATE ZIRPA_VERSION="${PROJECT_VERSION}")
