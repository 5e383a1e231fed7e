# The text toolkit on an emulated PC: numeric masks, window frames and the menu bar.
set(_wdir ${CMAKE_CURRENT_LIST_DIR}/window)
add_executable(orvex_window_unit_tests
  ${_wdir}/numeric_mask_test.cpp
  ${_wdir}/window_frame_test.cpp
  ${_wdir}/menu_bar_test.cpp)
target_link_libraries(orvex_window_unit_tests PRIVATE orvex_window orvex_test_support
                                                      GTest::gtest_main)
gtest_discover_tests(orvex_window_unit_tests)
