add_executable(html_foreign_tests ${CMAKE_CURRENT_LIST_DIR}/html_foreign_test.cpp)
target_link_libraries(html_foreign_tests PRIVATE vrk_html vrk_service GTest::gtest_main)
gtest_discover_tests(html_foreign_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
