# src: the router, the session slots, the settings, the statements and the commands' errors.
vrk_add_gtest(NAME app_unit_tests PREFIX app LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/router_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/statements_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/command_errors_test.cpp
    LIBS vrk_app vrk_temp_fixture)
