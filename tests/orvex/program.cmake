# The program's own modules: unit tests of the shell and the window frames on an emulated
# PC, and the real orvex binary driven headless by key scripts.
include(GoogleTest)
set(_program_dir ${CMAKE_CURRENT_LIST_DIR}/program)

add_executable(orvex_program_unit_tests
  ${_program_dir}/numeric_mask_test.cpp
  ${_program_dir}/settings_test.cpp
  ${_program_dir}/window_frame_test.cpp
  ${_program_dir}/menu_bar_test.cpp
  ${_program_dir}/display_detection_test.cpp
  ${_program_dir}/window_close_test.cpp)
target_link_libraries(orvex_program_unit_tests PRIVATE orvex_shell GTest::gtest_main)
gtest_discover_tests(orvex_program_unit_tests)

# The real program driven headless.
add_executable(orvex_program_run_tests
  ${_program_dir}/orvex_run.cpp
  ${_program_dir}/main_menu_test.cpp
  ${_program_dir}/start_up_test.cpp)
target_link_libraries(orvex_program_run_tests PRIVATE orvex_frontend GTest::gtest_main)
target_compile_definitions(orvex_program_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
target_include_directories(orvex_program_run_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../orvex)
add_dependencies(orvex_program_run_tests orvex)
gtest_discover_tests(orvex_program_run_tests)
