# The station's SeedLink server under hostile clients for ten minutes, with slinktool (when
# there is one) collecting live data meanwhile, then the checks that the station still acquires
# and its archive has no gap: `cmake --build --preset default --target
# bench_orvex_hostile_seedlink`, or `bench/orvex/hostile_seedlink.sh [ORVEX] [SECONDS]`. Not a
# test: run by hand.
if(TARGET orvex_station)
  add_executable(orvex_hostile_seedlink ${CMAKE_CURRENT_LIST_DIR}/hostile_seedlink.cpp)
  target_link_libraries(orvex_hostile_seedlink PRIVATE PkgConfig::LIBMSEED)
endif()
# orvex_station_fill comes from station.cmake, included after this file.
if(TARGET orvex AND TARGET recsim AND TARGET orvex_hostile_seedlink)
  add_custom_target(bench_orvex_hostile_seedlink
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/hostile_seedlink.sh $<TARGET_FILE:orvex> 600
    DEPENDS orvex orvex_hostile_seedlink orvex_station_fill recsim
    USES_TERMINAL
    COMMENT "Hostile SeedLink clients against the station for ten minutes")
endif()
