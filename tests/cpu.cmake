# The processor's tests run the Z80 inside a small fake machine of their own
# (frame ticks and ports that record), linked in place of the controller and
# the real ports.
file(GLOB CPU_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cpu_*_test.cpp)
foreach(src ${CPU_TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fake/cpu_machine.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fake)
endforeach()
