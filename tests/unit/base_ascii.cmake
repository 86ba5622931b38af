add_executable(base_ascii_unit_tests ${CMAKE_CURRENT_LIST_DIR}/base_ascii_test.cpp)
target_link_libraries(base_ascii_unit_tests PRIVATE vrk_base GTest::gtest_main)
gtest_discover_tests(base_ascii_unit_tests TEST_PREFIX "base." PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
