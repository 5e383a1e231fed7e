# The spectrum path and the FFT against FFTW (FFTW is used here only):
# `build/bin/orvex_spectrum_bench`.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
add_executable(orvex_spectrum_bench ${CMAKE_CURRENT_LIST_DIR}/spectrum_bench.cpp)
target_link_libraries(orvex_spectrum_bench PRIVATE orvex_acquisition orvex_shell orvex_palib
                                                   orvex_promat PkgConfig::FFTW3
                                                   benchmark::benchmark)
