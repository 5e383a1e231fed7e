# The station headless: CPU at 200 samples/s with 100 SeedLink clients reading, the trigger's
# added CPU, and resident memory at 480 words/s with a full 24-hour ring (reloaded at start
# from an archive that orvex_station_fill writes), for ten minutes (about 20 minutes in all):
# `cmake --build --preset default --target bench_orvex_station`. For a short run:
# `bench/orvex/station.sh build/bin/orvex 20 60`; for the hour's figure:
# `bench/orvex/station.sh build/bin/orvex 60 3600`. station_http.sh loads the station's HTTP
# server with hostile clients and follows its memory and descriptors. Not tests: the figures
# depend on the machine's load.
if(TARGET orvex_station)
  add_executable(orvex_station_fill ${CMAKE_CURRENT_LIST_DIR}/station_fill.cpp)
  target_link_libraries(orvex_station_fill PRIVATE orvex_station)
endif()
if(TARGET orvex_station_http)
  # Hostile clients against a running station and the archive's gap check (hostile_http.sh).
  add_executable(orvex_hostile_http ${CMAKE_CURRENT_LIST_DIR}/hostile_http.cpp)
  target_link_libraries(orvex_hostile_http PRIVATE PkgConfig::LIBMSEED Threads::Threads)
endif()
if(TARGET orvex AND TARGET recsim AND TARGET orvex_station_fill)
  add_custom_target(bench_orvex_station
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/station.sh $<TARGET_FILE:orvex> 60 600
    DEPENDS orvex recsim orvex_station_fill
    USES_TERMINAL
    COMMENT "Measuring the station against the recorder simulator")
  add_custom_target(bench_orvex_station_http
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/station_http.sh $<TARGET_FILE:orvex>
    DEPENDS orvex recsim orvex_station_fill
    USES_TERMINAL
    COMMENT "Loading the station's HTTP server with hostile clients")
  if(TARGET orvex_hostile_http)
    add_custom_target(bench_orvex_hostile_http
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/hostile_http.sh $<TARGET_FILE:orvex> 600
      DEPENDS orvex recsim orvex_station_fill orvex_hostile_http
      USES_TERMINAL
      COMMENT "Ten minutes of hostile HTTP, WebSocket and SeedLink clients against the station")
  endif()
  if(TARGET seedlink_load)
    add_dependencies(bench_orvex_station seedlink_load)
  endif()
endif()
