# The plot on an emulated PC with a scripted backend: frame, labels, trace, cursor, zooms,
# pans, read-outs and the mouse; the view arithmetic on its own; and the plot in the real
# program, driven headless.
set(_palib_dir ${CMAKE_CURRENT_LIST_DIR}/palib)
file(GLOB _palib_tests CONFIGURE_DEPENDS ${_palib_dir}/*_test.cpp)
add_executable(orvex_palib_test ${_palib_tests})
target_link_libraries(orvex_palib_test PRIVATE orvex_palib orvex_test_support GTest::gtest_main)
target_include_directories(orvex_palib_test PRIVATE ${_palib_dir})
gtest_discover_tests(orvex_palib_test)

add_executable(orvex_plot_run_tests ${_palib_dir}/plot_runs.cpp)
target_link_libraries(orvex_plot_run_tests PRIVATE orvex_test_run GTest::gtest_main)
gtest_discover_tests(orvex_plot_run_tests)
