# tools/vrk_invoke driving the program: its lines, a whole day with known secrets (none of which may
# show or be stored), and many commands at once (answered once each, threads flat; prints the figures).
vrk_add_gtest(NAME invoke_integration_tests PREFIX invoke LABELS integration SHARED_PG
    PCH vrk_sim_test_pch
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/invoke_driver_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/secrets_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp
    LIBS vrk_app_fixture vrk_temp_fixture
    DEFINITIONS VRK_INVOKE_PATH="$<TARGET_FILE:vrk_invoke>"
    DEPENDS vrk_invoke)
