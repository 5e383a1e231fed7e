# The plot on an emulated PC with a scripted backend: frame, labels, trace, cursor, zooms,
# pans, read-outs and the mouse.
include(GoogleTest)
set(_palib_dir ${CMAKE_CURRENT_LIST_DIR}/palib)
file(GLOB _palib_tests CONFIGURE_DEPENDS ${_palib_dir}/*_test.cpp)
add_executable(orvex_palib_test ${_palib_tests})
target_link_libraries(orvex_palib_test PRIVATE orvex_palib orvex_shell
                                               GTest::gtest_main)
target_include_directories(orvex_palib_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../orvex
                                                    ${_palib_dir})
gtest_discover_tests(orvex_palib_test)

# The plot in the real program, driven headless.
add_executable(orvex_plot_run_tests ${CMAKE_CURRENT_LIST_DIR}/program/orvex_run.cpp
                                    ${_palib_dir}/plot_runs.cpp)
target_link_libraries(orvex_plot_run_tests PRIVATE orvex_frontend GTest::gtest_main)
target_compile_definitions(orvex_plot_run_tests PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
target_include_directories(orvex_plot_run_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/program
                                                        ${CMAKE_CURRENT_LIST_DIR}/../../orvex)
add_dependencies(orvex_plot_run_tests orvex)
gtest_discover_tests(orvex_plot_run_tests)
