add_executable(net_unit_tests
    ${CMAKE_CURRENT_LIST_DIR}/net_charset_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_answer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_cookies_test.cpp)
target_link_libraries(net_unit_tests PRIVATE vrk_net vrk_base GTest::gtest_main)
gtest_discover_tests(net_unit_tests TEST_PREFIX "net." PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
