# The station against ringserver and `python3 -m http.server` on the same records (bench/orvex/
# peer.sh, about 50 minutes): `cmake --build --preset default --target bench_orvex_peer`.
# ringserver is built by hand (it is no part of the project or of CI); without it the target
# prints "skipped: no ringserver". Not a test: the figures depend on the machine's load.
if(TARGET orvex AND TARGET recsim AND TARGET orvex_station_fill AND TARGET seedlink_load)
  add_custom_target(bench_orvex_peer
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/peer.sh $<TARGET_FILE_DIR:orvex>
    DEPENDS orvex recsim orvex_station_fill seedlink_load seedlink_fetch seedlink_feed
    USES_TERMINAL
    COMMENT "Measuring the station against ringserver and http.server")
endif()
