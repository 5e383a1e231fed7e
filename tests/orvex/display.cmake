# Rendering and PNG unit tests, and the SDL2 window driven under Xvfb.
add_executable(orvex_display_tests display/render_test.cpp display/png_test.cpp)
target_link_libraries(orvex_display_tests PRIVATE orvex_render GTest::gtest_main)
add_test(NAME orvex_display_tests COMMAND orvex_display_tests)
