# Commands through the router exactly as the shell sends them, against PostgreSQL and the simulator:
# login, work orders, addresses, deep pages, faults, progress lines, the table's owner, updates, tickets.
vrk_add_gtest(NAME app_integration_tests PREFIX app LABELS integration SHARED_PG
    PCH vrk_sim_test_pch
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/app_login_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/app_workorders_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/addresses_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/deep_page_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/faults_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/progress_lines_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/table_owner_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/update_single_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/update_batch_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/update_frame_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ticket_create_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ticket_dashboard_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/contained_pages_test.cpp
    LIBS vrk_app_fixture)
