# Acquisition: the spectrum steps and the simulator's samples, and the live trace (sizes,
# range, refusals, screen texts and whole runs in the test against a recorder played on a
# pseudo-terminal, or recsim).
set(_adir ${CMAKE_CURRENT_LIST_DIR}/acquisition)
add_executable(orvex_acquisition_unit_tests
  ${_adir}/spectrum_test.cpp
  ${_adir}/simulated_data_test.cpp)
target_link_libraries(orvex_acquisition_unit_tests PRIVATE orvex_acquisition orvex_test_support
                                                           GTest::gtest_main)
gtest_discover_tests(orvex_acquisition_unit_tests)

# The trace harness takes its settings from a Settings record, as the live data entry does.
add_executable(orvex_live_tests ${_adir}/live_trace_test.cpp)
target_link_libraries(orvex_live_tests PRIVATE orvex_acquisition orvex_shell orvex_test_recorder
                                               GTest::gtest_main)
# Some runs take recsim as their recorder.
target_compile_definitions(orvex_live_tests PRIVATE RECSIM_BINARY="$<TARGET_FILE:recsim>")
add_dependencies(orvex_live_tests recsim)
gtest_discover_tests(orvex_live_tests PROPERTIES TIMEOUT 120)
