add_executable(app_integration_tests
    ${CMAKE_CURRENT_LIST_DIR}/app_login_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_workorders_test.cpp)
target_link_libraries(app_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(app_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
