# The live trace against recsim: CPU at 200 samples/s over 30 s (headless and under Xvfb) and
# a ten-minute recording at 480 samples/s compared with what recsim sent (about 12 minutes):
# `cmake --build --preset default --target bench_orvex_live_trace`. For a short run:
# `bench/orvex/live_trace.sh build/bin/orvex 10 60`. Not a test: the figures depend on the
# machine's load.
if(TARGET orvex AND TARGET recsim)
  add_custom_target(bench_orvex_live_trace
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/live_trace.sh $<TARGET_FILE:orvex> 30 600
    DEPENDS orvex recsim
    USES_TERMINAL
    COMMENT "Measuring the live trace against the recorder simulator")
endif()
