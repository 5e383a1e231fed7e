# The setup menu, the settings file and sample files: the screens run in-process on an
# emulated PC whose waits play a user's actions, the file layer on real files (a full disk is
# a small tmpfs mount), and the real orvex binary driven headless.
include(GoogleTest)
set(_setup_dir ${CMAKE_CURRENT_LIST_DIR}/setup)

add_executable(orvex_setup_unit_tests
  ${_setup_dir}/replace_file_test.cpp
  ${_setup_dir}/line_entry_test.cpp
  ${_setup_dir}/settings_rule_test.cpp
  ${_setup_dir}/sample_file_screen_test.cpp
  ${_setup_dir}/setup_menu_screen_test.cpp
  ${_setup_dir}/random_settings_test.cpp)
target_link_libraries(orvex_setup_unit_tests PRIVATE orvex_shell GTest::gtest_main)
target_include_directories(orvex_setup_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/program)
gtest_discover_tests(orvex_setup_unit_tests)

add_executable(orvex_setup_run_tests
  ${CMAKE_CURRENT_LIST_DIR}/program/orvex_run.cpp
  ${_setup_dir}/setup_menu_run_test.cpp
  ${_setup_dir}/sample_file_run_test.cpp)
target_link_libraries(orvex_setup_run_tests PRIVATE orvex_frontend GTest::gtest_main)
target_compile_definitions(orvex_setup_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
target_include_directories(orvex_setup_run_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../../orvex ${CMAKE_CURRENT_LIST_DIR}/program)
add_dependencies(orvex_setup_run_tests orvex)
gtest_discover_tests(orvex_setup_run_tests PROPERTIES TIMEOUT 120)
