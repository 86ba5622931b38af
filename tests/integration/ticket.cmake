# Ticket creation, the AI client and the dashboard name, through the router against the simulator.
add_executable(ticket_integration_tests
    ${CMAKE_CURRENT_LIST_DIR}/ticket_chat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ticket_create_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ticket_dashboard_test.cpp)
target_link_libraries(ticket_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(ticket_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
