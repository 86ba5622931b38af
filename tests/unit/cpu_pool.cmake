add_executable(cpu_pool_unit_tests ${CMAKE_CURRENT_LIST_DIR}/cpu_pool_test.cpp)
target_link_libraries(cpu_pool_unit_tests PRIVATE vrk_base GTest::gtest_main)
gtest_discover_tests(cpu_pool_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
