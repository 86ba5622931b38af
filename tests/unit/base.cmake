# lib/base: the run time, the CPU pool, JSON records, character sets and ASCII text helpers.
vrk_add_gtest(NAME base_unit_tests PREFIX base LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/cpu_pool_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_charset_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/base_ascii_test.cpp
    LIBS vrk_base)
