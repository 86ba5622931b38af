add_executable(db_integration_tests ${CMAKE_CURRENT_LIST_DIR}/db_client_test.cpp)
target_link_libraries(db_integration_tests PRIVATE vrk_db vrk_pg_fixture GTest::gtest_main)
gtest_discover_tests(db_integration_tests PROPERTIES LABELS "integration;db" ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
