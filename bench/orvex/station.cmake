# The station headless against recsim: CPU at 200 samples/s over a minute with 100 SeedLink
# clients reading, and resident memory over ten minutes at 480 words/s with a small ring
# (about 12 minutes):
# `cmake --build --preset default --target bench_orvex_station`. For a short run:
# `bench/orvex/station.sh build/bin/orvex 20 60`. Not a test: the figures depend on the
# machine's load.
if(TARGET orvex AND TARGET recsim)
  add_custom_target(bench_orvex_station
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/station.sh $<TARGET_FILE:orvex> 60 600
    DEPENDS orvex recsim
    USES_TERMINAL
    COMMENT "Measuring the station against the recorder simulator")
  if(TARGET seedlink_load)
    add_dependencies(bench_orvex_station seedlink_load)
  endif()
endif()
