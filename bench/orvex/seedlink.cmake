# The SeedLink server under load: seedlink_feed (the server fed a synthetic 200 Hz signal on
# the host clock) and seedlink_load (many real-time clients that read every packet and time
# it). `cmake --build --preset default --target bench_orvex_seedlink` measures the server's CPU
# share with 100 clients over 60 s and the latency they see. seedlink_clients.sh gives the same
# clients to any running station (the station bench calls it); seedlink_fetch times one dial-up
# client's catch-up. Not a test: the figures depend on the machine's load.
if(TARGET orvex_station)
  add_executable(seedlink_feed ${CMAKE_CURRENT_LIST_DIR}/seedlink_feed.cpp)
  target_link_libraries(seedlink_feed PRIVATE orvex_station_seedlink PkgConfig::LIBMSEED)
  add_executable(seedlink_load ${CMAKE_CURRENT_LIST_DIR}/seedlink_load.cpp)
  target_link_libraries(seedlink_load PRIVATE PkgConfig::LIBMSEED)
  add_executable(seedlink_fetch ${CMAKE_CURRENT_LIST_DIR}/seedlink_fetch.cpp)
  add_custom_target(bench_orvex_seedlink
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/seedlink.sh $<TARGET_FILE_DIR:seedlink_feed> 100 60
    DEPENDS seedlink_feed seedlink_load
    USES_TERMINAL
    COMMENT "Measuring the SeedLink server with 100 clients")
endif()
