# Rendering and PNG unit tests, the window's input translation, and the SDL2 window driven
# under Xvfb.
add_executable(orvex_display_tests display/render_test.cpp display/png_test.cpp
                                   display/sdl_input_test.cpp display/sdl_backend_test.cpp)
target_link_libraries(orvex_display_tests PRIVATE orvex_render orvex_sdl GTest::gtest_main)
add_test(NAME orvex_display_tests COMMAND orvex_display_tests)

# The program itself in a window on a virtual X server (skips without xvfb-run or xdotool).
if(TARGET orvex)
  find_package(PNG REQUIRED)
  add_executable(orvex_window_test display/window_test.cpp)
  target_compile_definitions(orvex_window_test PRIVATE ORVEX_BINARY="$<TARGET_FILE:orvex>")
  target_link_libraries(orvex_window_test PRIVATE PNG::PNG GTest::gtest_main)
  add_dependencies(orvex_window_test orvex)
  add_test(NAME orvex_window_test COMMAND orvex_window_test)
  set_tests_properties(orvex_window_test PROPERTIES TIMEOUT 120)
endif()
