# The station's event trigger: the STA/LTA ratio, the band-pass, events.csv and the event list,
# the alarm command, and the simulator's bursts found at the right times.
include(GoogleTest)
set(_trigger_dir ${CMAKE_CURRENT_LIST_DIR}/station)

add_executable(orvex_trigger_tests
  ${_trigger_dir}/trigger_sta_lta_test.cpp
  ${_trigger_dir}/trigger_outputs_test.cpp
  ${_trigger_dir}/trigger_hook_test.cpp)
target_link_libraries(orvex_trigger_tests PRIVATE orvex_station GTest::gtest_main)
target_include_directories(orvex_trigger_tests PRIVATE ${_trigger_dir})
gtest_discover_tests(orvex_trigger_tests PROPERTIES TIMEOUT 120)

# recsim's --event bursts through the trigger.
add_executable(orvex_trigger_recsim_tests ${_trigger_dir}/trigger_recsim_test.cpp)
target_link_libraries(orvex_trigger_recsim_tests PRIVATE orvex_station GTest::gtest_main)
target_include_directories(orvex_trigger_recsim_tests PRIVATE ${_trigger_dir}
                                                              ${PROJECT_SOURCE_DIR}/tests/tools)
target_compile_definitions(orvex_trigger_recsim_tests PRIVATE RECSIM_BINARY="$<TARGET_FILE:recsim>")
add_dependencies(orvex_trigger_recsim_tests recsim)
gtest_discover_tests(orvex_trigger_recsim_tests PROPERTIES TIMEOUT 60)
