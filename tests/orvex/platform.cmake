# Unit tests of the emulated PC and, through a small probe program on the headless screen, of
# its serial ports; the serial line's failures on a pseudo-terminal; files replaced whole.
set(_pdir ${CMAKE_CURRENT_LIST_DIR}/platform)

add_executable(orvex_platform_probe ${_pdir}/probe.cpp)
target_link_libraries(orvex_platform_probe PRIVATE orvex_platform orvex_frontend)

add_executable(orvex_platform_test
  ${_pdir}/text_screen_test.cpp
  ${_pdir}/graphics_screen_test.cpp
  ${_pdir}/input_test.cpp
  ${_pdir}/keys_test.cpp
  ${_pdir}/files_test.cpp
  ${_pdir}/replace_file_test.cpp
  ${_pdir}/fonts_test.cpp
  ${_pdir}/line_editor_test.cpp)
target_link_libraries(orvex_platform_test PRIVATE orvex_platform orvex_test_support
                                                  GTest::gtest_main)
gtest_discover_tests(orvex_platform_test)

add_executable(orvex_serial_test ${_pdir}/serial_port_test.cpp ${_pdir}/serial_line_test.cpp)
target_link_libraries(orvex_serial_test PRIVATE orvex_platform orvex_test_support
                                                GTest::gtest_main util)
target_compile_definitions(orvex_serial_test PRIVATE
  ORVEX_PROBE="$<TARGET_FILE:orvex_platform_probe>")
add_dependencies(orvex_serial_test orvex_platform_probe)
gtest_discover_tests(orvex_serial_test PROPERTIES TIMEOUT 60)
