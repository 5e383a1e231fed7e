# orvex with the recorder simulator beside it (--simulated-recorder).
include(GoogleTest)
add_executable(orvex_recsim_tests
  ${CMAKE_CURRENT_LIST_DIR}/recsim/simulated_recorder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recsim/running_program_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program/orvex_run.cpp)
target_link_libraries(orvex_recsim_tests PRIVATE orvex_frontend GTest::gtest_main)
target_compile_definitions(orvex_recsim_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>"
                                                  RECSIM_BINARY="$<TARGET_FILE:recsim>")
target_include_directories(orvex_recsim_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../orvex)
add_dependencies(orvex_recsim_tests orvex recsim)
gtest_discover_tests(orvex_recsim_tests PROPERTIES TIMEOUT 90)
