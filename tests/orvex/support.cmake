# What the tests share, in support/: headers on every test's include path (temporary
# directories, scripted backends, screen cells, the in-process screen fixture, child runs),
# the runner of the real orvex binary (orvex_test_run) and the recorder played on a
# pseudo-terminal (orvex_test_recorder).
add_library(orvex_test_support INTERFACE)
target_include_directories(orvex_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(orvex_test_support INTERFACE GTest::gtest)

add_library(orvex_test_run STATIC ${CMAKE_CURRENT_LIST_DIR}/support/orvex_run.cpp)
target_link_libraries(orvex_test_run PUBLIC orvex_test_support orvex_frontend)
target_compile_definitions(orvex_test_run PUBLIC ORVEX_BINARY="$<TARGET_FILE:orvex>")
add_dependencies(orvex_test_run orvex)

add_library(orvex_test_recorder STATIC ${CMAKE_CURRENT_LIST_DIR}/support/test_recorder.cpp)
target_link_libraries(orvex_test_recorder PUBLIC orvex_test_support util)

# What the station's tests share: records made and read back with libmseed on their own,
# connecting to the servers (HTTP requests, a SeedLink client and its frames), programs run in
# child processes.
add_library(orvex_test_station STATIC ${CMAKE_CURRENT_LIST_DIR}/support/station_records.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/support/test_sockets.cpp)
target_link_libraries(orvex_test_station PUBLIC orvex_test_support orvex_station_fdsn
                                                PkgConfig::LIBMSEED)
