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
