# The station's library: stream codes, the timeline, miniSEED records, the SDS archive, the
# lasting sequence numbers and the station's worker fed through its sink.
include(GoogleTest)
set(_station_dir ${CMAKE_CURRENT_LIST_DIR}/station)

add_executable(orvex_station_tests
  ${_station_dir}/mseed_reading.cpp
  ${_station_dir}/stream_codes_test.cpp
  ${_station_dir}/timeline_test.cpp
  ${_station_dir}/record_packer_test.cpp
  ${_station_dir}/sds_archive_test.cpp
  ${_station_dir}/station_test.cpp
  ${_station_dir}/station_texts_test.cpp)
target_link_libraries(orvex_station_tests PRIVATE orvex_station GTest::gtest_main)
find_program(MSEED2SAC mseed2sac)
if(MSEED2SAC)
  target_compile_definitions(orvex_station_tests PRIVATE MSEED2SAC="${MSEED2SAC}")
endif()
gtest_discover_tests(orvex_station_tests PROPERTIES TIMEOUT 120)

# The real orvex in station mode against recsim on a pseudo-terminal.
add_executable(orvex_station_run_tests
  ${_station_dir}/mseed_reading.cpp
  ${_station_dir}/station_run_test.cpp)
target_link_libraries(orvex_station_run_tests PRIVATE orvex_station GTest::gtest_main)
target_include_directories(orvex_station_run_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(orvex_station_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>"
                                                       RECSIM_BINARY="$<TARGET_FILE:recsim>")
if(MSEED2SAC)
  target_compile_definitions(orvex_station_run_tests PRIVATE MSEED2SAC="${MSEED2SAC}")
endif()
add_dependencies(orvex_station_run_tests orvex recsim)
gtest_discover_tests(orvex_station_run_tests PROPERTIES TIMEOUT 120)
