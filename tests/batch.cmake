# The batch tests also run zirpa -n on a terminal, with the fake OSS device preloaded.
add_dependencies(batch_test zirpa_fakedsp)
target_compile_definitions(batch_test PRIVATE FAKEDSP_LIBRARY="$<TARGET_FILE:zirpa_fakedsp>")
