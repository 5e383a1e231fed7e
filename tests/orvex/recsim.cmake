# orvex with the recorder simulator beside it (--simulated-recorder).
add_executable(orvex_recsim_tests
  ${CMAKE_CURRENT_LIST_DIR}/recsim/simulated_recorder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recsim/running_program_test.cpp)
target_link_libraries(orvex_recsim_tests PRIVATE orvex_test_run GTest::gtest_main)
target_compile_definitions(orvex_recsim_tests PRIVATE RECSIM_BINARY="$<TARGET_FILE:recsim>")
add_dependencies(orvex_recsim_tests orvex recsim)
gtest_discover_tests(orvex_recsim_tests PROPERTIES TIMEOUT 90)

# The line's faults (a lost byte, a stream without pauses, a rate the line cannot carry)
# through the real orvex against recsim; the archive is read back with libmseed.
add_executable(orvex_line_tests ${CMAKE_CURRENT_LIST_DIR}/recsim/line_test.cpp)
target_link_libraries(orvex_line_tests PRIVATE orvex_test_run orvex_shell PkgConfig::LIBMSEED
                                               GTest::gtest_main)
target_compile_definitions(orvex_line_tests PRIVATE RECSIM_BINARY="$<TARGET_FILE:recsim>")
add_dependencies(orvex_line_tests orvex recsim)
gtest_discover_tests(orvex_line_tests PROPERTIES TIMEOUT 120)
