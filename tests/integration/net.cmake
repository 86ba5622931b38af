add_executable(net_integration_tests ${CMAKE_CURRENT_LIST_DIR}/net_client_test.cpp)
target_link_libraries(net_integration_tests PRIVATE vrk_net vrk_base vrk_sim_fixture GTest::gtest_main)
gtest_discover_tests(net_integration_tests TEST_PREFIX "net." PROPERTIES LABELS integration DISCOVERY_TIMEOUT 60)

add_executable(net_tls_session_tests ${CMAKE_CURRENT_LIST_DIR}/net_tls_session_test.cpp)
target_link_libraries(net_tls_session_tests PRIVATE vrk_net vrk_openai vrk_base vrk_sim_fixture GTest::gtest_main)
gtest_discover_tests(net_tls_session_tests TEST_PREFIX "net." PROPERTIES LABELS integration DISCOVERY_TIMEOUT 60)
