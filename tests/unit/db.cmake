vrk_add_gtest(NAME db_unit_tests PREFIX db LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/db_rows_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/db_url_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/db_startup_test.cpp
    LIBS vrk_db vrk_pg_fixture)
