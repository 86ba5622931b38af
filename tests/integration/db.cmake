vrk_add_gtest(NAME db_integration_tests PREFIX db LABELS integration SHARED_PG
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_client_test.cpp
    LIBS vrk_db vrk_pg_fixture)
