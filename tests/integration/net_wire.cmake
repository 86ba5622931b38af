# The HTTP client on the wire against the simulator: cookies on a platform host with a port, answers
# judged at their head, bounded bodies, the headers a redirect keeps.
add_executable(net_wire_integration_tests
    ${CMAKE_CURRENT_LIST_DIR}/net_port_cookie_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net_head_first_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secrets_redirect_test.cpp)
target_link_libraries(net_wire_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(net_wire_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
