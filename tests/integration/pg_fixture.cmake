# The throwaway PostgreSQL cluster's own promises that other tests lean on.
vrk_add_gtest(NAME pg_fixture_integration_tests PREFIX pg_fixture LABELS integration SHARED_PG
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_fixture_test.cpp
    LIBS vrk_pg_fixture)
