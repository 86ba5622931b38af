add_executable(foundation_unit_tests
    ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/router_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp)
target_link_libraries(foundation_unit_tests PRIVATE vrk_app GTest::gtest_main)
gtest_discover_tests(foundation_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
