add_executable(url_unit_tests ${CMAKE_CURRENT_LIST_DIR}/url_vectors_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url_host_setting_test.cpp)
target_link_libraries(url_unit_tests PRIVATE vrk_net nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(url_unit_tests PRIVATE URL_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/url")
gtest_discover_tests(url_unit_tests TEST_PREFIX "url." PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
