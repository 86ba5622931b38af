add_executable(ticket_unit_tests ${CMAKE_CURRENT_LIST_DIR}/ticket_chat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_number_test.cpp)
target_link_libraries(ticket_unit_tests PRIVATE vrk_service GTest::gtest_main)
gtest_discover_tests(ticket_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
