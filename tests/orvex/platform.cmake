# Unit tests of the emulated PC and, through a small probe program on the headless screen,
# of the key script and its waiting rules.
set(_pdir ${CMAKE_CURRENT_LIST_DIR}/platform)

add_executable(orvex_platform_probe ${_pdir}/probe.cpp)
target_link_libraries(orvex_platform_probe PRIVATE orvex_platform)

add_executable(orvex_platform_test
  ${_pdir}/text_screen_test.cpp
  ${_pdir}/graphics_screen_test.cpp
  ${_pdir}/input_test.cpp
  ${_pdir}/keys_test.cpp
  ${_pdir}/files_test.cpp
  ${_pdir}/fonts_test.cpp
  ${_pdir}/script_test.cpp
  ${_pdir}/line_editor_test.cpp)
target_link_libraries(orvex_platform_test PRIVATE orvex_platform GTest::gtest_main)

add_executable(orvex_headless_test ${_pdir}/headless_test.cpp ${_pdir}/serial_port_test.cpp)
target_link_libraries(orvex_headless_test PRIVATE orvex_platform GTest::gtest_main util)
target_compile_definitions(orvex_headless_test PRIVATE
  ORVEX_PROBE="$<TARGET_FILE:orvex_platform_probe>")
add_dependencies(orvex_headless_test orvex_platform_probe)

include(GoogleTest)
gtest_discover_tests(orvex_platform_test)
gtest_discover_tests(orvex_headless_test PROPERTIES TIMEOUT 60)
