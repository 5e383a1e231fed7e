# The FFT and maths routines, the spectrum steps and the simulator's samples (unit tests), and
# the display data menu, the simulator and the plots it leads to driven headless.
include(GoogleTest)
set(_analysis_dir ${CMAKE_CURRENT_LIST_DIR}/analysis)

add_executable(orvex_analysis_unit_tests
  ${_analysis_dir}/promat_test.cpp
  ${_analysis_dir}/spectrum_test.cpp
  ${_analysis_dir}/simulated_data_test.cpp
  ${_analysis_dir}/spectrum_screen_test.cpp
  ${_analysis_dir}/refusal_test.cpp)
target_link_libraries(orvex_analysis_unit_tests PRIVATE orvex_shell orvex_acquisition orvex_promat
                                                        GTest::gtest_main)
target_include_directories(orvex_analysis_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/program
                                                             ${CMAKE_CURRENT_LIST_DIR}/platform
                                                             ${CMAKE_CURRENT_LIST_DIR}/../../orvex/platform)
gtest_discover_tests(orvex_analysis_unit_tests)

# The real program driven headless.
add_executable(orvex_analysis_run_tests
  ${CMAKE_CURRENT_LIST_DIR}/program/orvex_run.cpp
  ${_analysis_dir}/display_data_menu_test.cpp)
target_link_libraries(orvex_analysis_run_tests PRIVATE orvex_shell orvex_frontend GTest::gtest_main)
target_compile_definitions(orvex_analysis_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
target_include_directories(orvex_analysis_run_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/program
                                                            ${CMAKE_CURRENT_LIST_DIR}/../../orvex)
add_dependencies(orvex_analysis_run_tests orvex)
gtest_discover_tests(orvex_analysis_run_tests)
