# The plot: a replot after a zoom, a cursor move (with the pixels it changes) and the first
# drawing of a plot, on the emulated EGA page. Run build/bin/orvex_plot_bench.
add_executable(orvex_plot_bench ${CMAKE_CURRENT_LIST_DIR}/plot_bench.cpp)
target_link_libraries(orvex_plot_bench PRIVATE orvex_palib orvex_shell benchmark::benchmark)
