# The station's event trigger: the cost of one second of samples at 200 a second, without and
# with the band-pass, as a share of a core. Run build/bin/orvex_trigger_bench.
add_executable(orvex_trigger_bench ${CMAKE_CURRENT_LIST_DIR}/trigger_bench.cpp)
target_link_libraries(orvex_trigger_bench PRIVATE orvex_station_trigger benchmark::benchmark)
