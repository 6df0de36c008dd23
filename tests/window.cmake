# The window tests: each program starts its own Xvfb. window_test links the window
# front-end itself and drives it with real X input; gzirpa_test runs the real
# gzirpa with the fake OSS device preloaded. Under AddressSanitizer the toolkit's own start-up allocations stay
# behind at exit; lsan-gtk.supp names only those libraries.
if(ZIRPA_GTK)
  find_package(X11 REQUIRED COMPONENTS Xtst)
  find_program(XVFB Xvfb REQUIRED)
  find_program(XDOTOOL xdotool REQUIRED)
  find_program(IMPORT import REQUIRED)
  set(WINDOW_TEST_ENV "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/window/lsan-gtk.supp:print_suppressions=0")

  add_library(zirpa_xserver STATIC window/xserver.cpp)
  target_include_directories(zirpa_xserver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/window)
  target_link_libraries(zirpa_xserver PUBLIC zirpa_testsupport GTest::gtest)
  target_compile_definitions(zirpa_xserver PRIVATE XVFB_BIN="${XVFB}")

  foreach(name window_test gzirpa_test)
    add_executable(${name} window/${name}.cpp)
    target_link_libraries(${name} PRIVATE zirpa_xserver zirpa_testsupport GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE XDOTOOL_BIN="${XDOTOOL}" IMPORT_BIN="${IMPORT}")
    add_dependencies(${name} gzirpa)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${WINDOW_TEST_ENV}")
  endforeach()
  target_link_libraries(window_test PRIVATE zirpa_window X11::X11 X11::Xtst)
  target_link_libraries(gzirpa_test PRIVATE zirpa_core X11::X11)
  target_compile_definitions(gzirpa_test PRIVATE FAKEDSP_LIBRARY="$<TARGET_FILE:zirpa_fakedsp>")
  add_dependencies(gzirpa_test zirpa_fakedsp)
endif()
