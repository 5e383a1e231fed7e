# The FFT and the scalar maths routines.
add_executable(orvex_promat_test ${CMAKE_CURRENT_LIST_DIR}/promat/promat_test.cpp)
target_link_libraries(orvex_promat_test PRIVATE orvex_promat orvex_test_support GTest::gtest_main)
gtest_discover_tests(orvex_promat_test)
