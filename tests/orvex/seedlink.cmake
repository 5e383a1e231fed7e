# The station's SeedLink server: the session as a function of client bytes, and the server
# through real sockets with a client in the test that decodes the frames itself, also on the
# station's own server thread fed through the live sink.
include(GoogleTest)
set(_seedlink_dir ${CMAKE_CURRENT_LIST_DIR}/station)

add_executable(orvex_seedlink_tests
  ${_seedlink_dir}/seedlink_session_test.cpp
  ${_seedlink_dir}/seedlink_server_test.cpp
  ${_seedlink_dir}/seedlink_station_test.cpp)
target_include_directories(orvex_seedlink_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvex_seedlink_tests PRIVATE orvex_station PkgConfig::LIBMSEED
                                                   GTest::gtest_main)
gtest_discover_tests(orvex_seedlink_tests PROPERTIES TIMEOUT 60)
