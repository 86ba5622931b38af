add_executable(app_unit_tests
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/statements_test.cpp)
target_link_libraries(app_unit_tests PRIVATE vrk_app GTest::gtest_main)
gtest_discover_tests(app_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
