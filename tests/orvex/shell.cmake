# The screens: in-process on an emulated PC whose waits play a user's actions (settings,
# display detection, the setup menu, sample files, the spectrum screen, refusals, the window
# closed at start-up; the file layer on real files, a full disk being a small tmpfs mount),
# and the real orvex binary driven headless (main menu, start-up, setup menu, sample files,
# the display data menu, and the live trace against a recorder on a pseudo-terminal).
set(_sdir ${CMAKE_CURRENT_LIST_DIR}/shell)

add_executable(orvex_shell_unit_tests
  ${_sdir}/settings_test.cpp
  ${_sdir}/settings_rule_test.cpp
  ${_sdir}/display_detection_test.cpp
  ${_sdir}/window_close_test.cpp
  ${_sdir}/line_entry_test.cpp
  ${_sdir}/sample_file_screen_test.cpp
  ${_sdir}/setup_menu_screen_test.cpp
  ${_sdir}/random_settings_test.cpp
  ${_sdir}/spectrum_screen_test.cpp
  ${_sdir}/refusal_test.cpp)
target_link_libraries(orvex_shell_unit_tests PRIVATE orvex_shell orvex_test_support
                                                     GTest::gtest_main)
gtest_discover_tests(orvex_shell_unit_tests)

add_executable(orvex_shell_run_tests
  ${_sdir}/main_menu_test.cpp
  ${_sdir}/start_up_test.cpp
  ${_sdir}/setup_menu_run_test.cpp
  ${_sdir}/sample_file_run_test.cpp
  ${_sdir}/display_data_menu_test.cpp)
target_link_libraries(orvex_shell_run_tests PRIVATE orvex_test_run orvex_shell
                                                    GTest::gtest_main)
gtest_discover_tests(orvex_shell_run_tests PROPERTIES TIMEOUT 120)

add_executable(orvex_live_run_tests ${_sdir}/live_program_test.cpp)
target_link_libraries(orvex_live_run_tests PRIVATE orvex_test_run orvex_test_recorder
                                                   orvex_shell GTest::gtest_main)
gtest_discover_tests(orvex_live_run_tests PROPERTIES TIMEOUT 120)
