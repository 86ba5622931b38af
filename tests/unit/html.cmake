add_executable(html_unit_tests
    ${CMAKE_CURRENT_LIST_DIR}/html_selector_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/html_document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/html_depth_test.cpp)
target_link_libraries(html_unit_tests PRIVATE vrk_html GTest::gtest_main)
gtest_discover_tests(html_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

add_executable(scrape_unit_tests ${CMAKE_CURRENT_LIST_DIR}/scrape_finders_test.cpp)
target_link_libraries(scrape_unit_tests PRIVATE vrk_service GTest::gtest_main)
gtest_discover_tests(scrape_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
