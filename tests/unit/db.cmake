add_executable(db_unit_tests ${CMAKE_CURRENT_LIST_DIR}/db_rows_test.cpp ${CMAKE_CURRENT_LIST_DIR}/db_url_test.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/db_startup_test.cpp)
target_link_libraries(db_unit_tests PRIVATE vrk_db vrk_pg_fixture GTest::gtest_main)
gtest_discover_tests(db_unit_tests PROPERTIES LABELS "unit;db" DISCOVERY_TIMEOUT 60)
