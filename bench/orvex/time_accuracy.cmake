# The station's time against recsim's truth (time_accuracy.sh reads the archives with it).
add_executable(orvex_time_error ${CMAKE_CURRENT_LIST_DIR}/time_error.cpp)
target_link_libraries(orvex_time_error PRIVATE PkgConfig::LIBMSEED)
