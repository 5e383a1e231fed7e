# The live trace: its sizes, range and screen texts, and runs of the trace in the test and of
# the real program against a recorder played on a pseudo-terminal.
include(GoogleTest)
set(_live_dir ${CMAKE_CURRENT_LIST_DIR}/live)

add_executable(orvex_live_tests
  ${_live_dir}/test_recorder.cpp
  ${_live_dir}/serial_line_test.cpp
  ${_live_dir}/live_trace_test.cpp)
target_link_libraries(orvex_live_tests PRIVATE orvex_acquisition orvex_shell GTest::gtest_main)
gtest_discover_tests(orvex_live_tests PROPERTIES TIMEOUT 120)

# The real program against the recorder.
add_executable(orvex_live_run_tests
  ${_live_dir}/test_recorder.cpp
  ${_live_dir}/live_program_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program/orvex_run.cpp)
target_link_libraries(orvex_live_run_tests PRIVATE orvex_shell orvex_frontend GTest::gtest_main)
target_compile_definitions(orvex_live_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
target_include_directories(orvex_live_run_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(orvex_live_run_tests orvex)
gtest_discover_tests(orvex_live_run_tests PROPERTIES TIMEOUT 120)
