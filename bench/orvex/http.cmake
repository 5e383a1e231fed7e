# Dataselect throughput for a day of data against reading the day file with cat:
# `cmake --build --preset default --target bench_orvex_http` (bench/orvex/http.sh). Not a test:
# the figures depend on the machine's load. orvex_http_serve is the server alone over an SDS
# folder, also handy for trying FDSN clients by hand.
add_executable(orvex_http_serve ${CMAKE_CURRENT_LIST_DIR}/http_serve.cpp)
target_link_libraries(orvex_http_serve PRIVATE orvex_station_http PkgConfig::LIBMSEED)
add_custom_target(bench_orvex_http
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/http.sh $<TARGET_FILE:orvex_http_serve>
  DEPENDS orvex_http_serve
  USES_TERMINAL
  COMMENT "Measuring dataselect throughput against cat")
