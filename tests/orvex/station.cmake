# The station's tests, laid out as its wings (tests/orvex/station/<wing>/): the wing's library
# alone, through real sockets for the servers. Then the station's own files, and the real orvex
# as a station against recsim on a pseudo-terminal (station_run_test, http_station_run_test).
include(GoogleTest)
set(_station_dir ${CMAKE_CURRENT_LIST_DIR}/station)
find_program(MSEED2SAC mseed2sac)

# One test program per wing: orvex_station_<wing>_tests from station/<wing>/*_test.cpp.
function(station_wing_tests wing)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "LINKS;EXTRA")
  file(GLOB sources CONFIGURE_DEPENDS ${_station_dir}/${wing}/*_test.cpp)
  set(target orvex_station_${wing}_tests)
  add_executable(${target} ${sources} ${arg_EXTRA})
  target_link_libraries(${target} PRIVATE ${arg_LINKS} orvex_test_station GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${_station_dir}/${wing})
  if(MSEED2SAC)
    target_compile_definitions(${target} PRIVATE MSEED2SAC="${MSEED2SAC}")
  endif()
  gtest_discover_tests(${target} PROPERTIES TIMEOUT ${arg_TIMEOUT})
endfunction()

station_wing_tests(common LINKS orvex_station_common TIMEOUT 60)
station_wing_tests(mseed LINKS orvex_station_mseed TIMEOUT 60)
station_wing_tests(ring LINKS orvex_station_ring TIMEOUT 60)
station_wing_tests(archive LINKS orvex_station_archive TIMEOUT 60)
station_wing_tests(seedlink LINKS orvex_station_seedlink TIMEOUT 60)
station_wing_tests(fdsn LINKS orvex_station_fdsn TIMEOUT 60)
# The trigger's recsim test takes the simulator's words from tests/tools.
station_wing_tests(trigger LINKS orvex_station_trigger TIMEOUT 120)
target_include_directories(orvex_station_trigger_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
target_compile_definitions(orvex_station_trigger_tests PRIVATE RECSIM_BINARY="$<TARGET_FILE:recsim>")
add_dependencies(orvex_station_trigger_tests recsim)
# The HTTP server's tests check StationXML with xmllint against the FDSN schema in http/data.
station_wing_tests(http LINKS orvex_station_http TIMEOUT 120
                   EXTRA ${_station_dir}/http/http_test_server.cpp)
target_compile_definitions(orvex_station_http_tests PRIVATE ORVEX_TEST_DATA="${_station_dir}/http/data")

# The station's own files: stream codes, the recorder's clock, the station fed through its sink, with
# SeedLink on its server thread.
add_executable(orvex_station_tests
  ${_station_dir}/stream_codes_test.cpp
  ${_station_dir}/recorder_clock_test.cpp
  ${_station_dir}/station_test.cpp
  ${_station_dir}/seedlink_station_test.cpp)
target_link_libraries(orvex_station_tests PRIVATE orvex_station orvex_station_seedlink
                                                  orvex_test_station GTest::gtest_main)
gtest_discover_tests(orvex_station_tests PROPERTIES TIMEOUT 120)

# The real orvex as a station, with SeedLink and with --http; cmake --install for the page.
add_executable(orvex_station_run_tests
  ${_station_dir}/station_run_test.cpp
  ${_station_dir}/http_station_run_test.cpp
  ${_station_dir}/page_station_run_test.cpp)
target_link_libraries(orvex_station_run_tests PRIVATE orvex_station orvex_test_station
                                                      GTest::gtest_main)
target_compile_definitions(orvex_station_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>"
                                                       RECSIM_BINARY="$<TARGET_FILE:recsim>"
                                                       CMAKE_COMMAND="${CMAKE_COMMAND}"
                                                       BUILD_DIR="${CMAKE_BINARY_DIR}")
if(MSEED2SAC)
  target_compile_definitions(orvex_station_run_tests PRIVATE MSEED2SAC="${MSEED2SAC}")
endif()
add_dependencies(orvex_station_run_tests orvex recsim)
# (A recorder silent past the block time of 30 s and its retries take a minute or two; a run
# that restarts waits twice for the recorder's clock to be fitted.)
gtest_discover_tests(orvex_station_run_tests PROPERTIES TIMEOUT 240)

# The station's time end to end: three minutes each of orvex on recsim with a clock 3,000 ppm
# fast and slow, run side by side.
add_executable(orvex_station_time_tests ${_station_dir}/time_run_test.cpp)
target_link_libraries(orvex_station_time_tests PRIVATE orvex_test_station GTest::gtest_main)
target_compile_definitions(orvex_station_time_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>"
                                                        RECSIM_BINARY="$<TARGET_FILE:recsim>")
add_dependencies(orvex_station_time_tests orvex recsim)
gtest_discover_tests(orvex_station_time_tests PROPERTIES TIMEOUT 330 LABELS station-time)

# The build's include check of the wings refuses what it should (and passes what it should).
add_test(NAME StationWings.IncludeCheckRefusesWhatAWingMayNotReach
         COMMAND ${CMAKE_COMMAND} -DCHECK=${PROJECT_SOURCE_DIR}/orvex/station/check_includes.cmake
                 -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/wing-includes
                 -P ${_station_dir}/wing_includes_test.cmake)
