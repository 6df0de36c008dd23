# The installation test installs the build tree into a temporary prefix and
# checks what lands there with the desktop's own tools. A tool that is missing
# makes its test fail with a hint, not the configuration.
foreach(tool groff desktop-file-validate xdg-mime gio sox)
  string(TOUPPER "${tool}" var)
  string(REPLACE "-" "_" var "${var}")
  find_program(ZIRPA_TOOL_${var} ${tool})
  target_compile_definitions(install_test PRIVATE ${var}_BIN="${ZIRPA_TOOL_${var}}")
endforeach()
target_compile_definitions(install_test PRIVATE
  CMAKE_BIN="${CMAKE_COMMAND}"
  BUILD_DIR="${CMAKE_BINARY_DIR}"
  ZIRPA_VERSION="${PROJECT_VERSION}")
