# The front ends: rendering and PNG unit tests, the key script and the headless screen's waiting
# rules (through the platform tests' probe program), the window's input translation, the SDL2
# backend on SDL's memory-only driver, and the program in a window under Xvfb.
set(_fdir ${CMAKE_CURRENT_LIST_DIR}/frontend)

add_executable(orvex_frontend_test
  ${_fdir}/render_test.cpp
  ${_fdir}/png_test.cpp
  ${_fdir}/script_test.cpp
  ${_fdir}/window_picture_test.cpp
  ${_fdir}/sdl_input_test.cpp)
target_link_libraries(orvex_frontend_test PRIVATE orvex_frontend orvex_test_support
                                                  GTest::gtest_main)
gtest_discover_tests(orvex_frontend_test)

add_executable(orvex_sdl_backend_test ${_fdir}/sdl_backend_test.cpp)
target_link_libraries(orvex_sdl_backend_test PRIVATE orvex_frontend orvex_test_support
                                                     GTest::gtest_main)
add_test(NAME orvex_sdl_backend_test COMMAND orvex_sdl_backend_test)

add_executable(orvex_headless_test ${_fdir}/headless_test.cpp)
target_link_libraries(orvex_headless_test PRIVATE orvex_frontend orvex_test_support
                                                  GTest::gtest_main util)
target_compile_definitions(orvex_headless_test PRIVATE
  ORVEX_PROBE="$<TARGET_FILE:orvex_platform_probe>")
add_dependencies(orvex_headless_test orvex_platform_probe)
gtest_discover_tests(orvex_headless_test PROPERTIES TIMEOUT 60)

# The program itself in a window on a virtual X server (skips without xvfb-run or xdotool).
find_package(PNG REQUIRED)
find_package(X11 REQUIRED)
add_executable(orvex_window_test ${_fdir}/window_test.cpp ${_fdir}/x_window_image.cpp)
target_compile_definitions(orvex_window_test PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
target_link_libraries(orvex_window_test PRIVATE PNG::PNG X11::X11 orvex_test_support
                                                GTest::gtest_main)
add_dependencies(orvex_window_test orvex)
add_test(NAME orvex_window_test COMMAND orvex_window_test)
set_tests_properties(orvex_window_test PROPERTIES TIMEOUT 120)
