# The live trace: its sizes, range and screen texts, and runs of the trace in the test and of
# the real program against a recorder played on a pseudo-terminal.
include(GoogleTest)
set(_live_dir ${CMAKE_CURRENT_LIST_DIR}/live)

add_executable(orvex_live_tests
  ${_live_dir}/test_recorder.cpp
  ${_live_dir}/live_trace_test.cpp)
target_link_libraries(orvex_live_tests PRIVATE orvex_acquisition orvex_shell GTest::gtest_main)
gtest_discover_tests(orvex_live_tests PROPERTIES TIMEOUT 120)
