# Deeply nested platform pages through the router against the simulator.
add_executable(deep_page_integration_tests ${CMAKE_CURRENT_LIST_DIR}/deep_page_test.cpp)
target_link_libraries(deep_page_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(deep_page_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
