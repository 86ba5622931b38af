# lib/base: the run time, the CPU pool, JSON records and character sets.
vrk_add_gtest(NAME base_unit_tests PREFIX base LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/cpu_pool_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_charset_test.cpp
    LIBS vrk_base)
