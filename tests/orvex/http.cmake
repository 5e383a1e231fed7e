# The station's HTTP server and its FDSN web services, through real sockets; StationXML is
# checked with xmllint against the FDSN schema kept in station/data.
include(GoogleTest)
set(_http_dir ${CMAKE_CURRENT_LIST_DIR}/station)
add_executable(orvex_http_tests
  ${_http_dir}/http_test_support.cpp
  ${_http_dir}/http_fdsn_test.cpp
  ${_http_dir}/http_hostile_test.cpp
  ${_http_dir}/http_websocket_test.cpp)
target_link_libraries(orvex_http_tests PRIVATE orvex_http PkgConfig::LIBMSEED GTest::gtest_main)
target_compile_definitions(orvex_http_tests PRIVATE ORVEX_TEST_DATA="${_http_dir}/data")
gtest_discover_tests(orvex_http_tests PROPERTIES TIMEOUT 120)

# The real orvex as a station with --http.
add_executable(orvex_http_run_tests
  ${_http_dir}/http_test_support.cpp
  ${_http_dir}/http_station_run_test.cpp)
target_link_libraries(orvex_http_run_tests PRIVATE orvex_http PkgConfig::LIBMSEED GTest::gtest_main)
target_compile_definitions(orvex_http_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
add_dependencies(orvex_http_run_tests orvex recsim)
gtest_discover_tests(orvex_http_run_tests PROPERTIES TIMEOUT 120)
