# tools/platform_sim itself: its control endpoint and its platform pages.
vrk_add_gtest(NAME sim_integration_tests PREFIX sim LABELS integration
    PCH vrk_sim_test_pch
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/sim_control_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/sim_platform_test.cpp
    LIBS vrk_sim_fixture
    DEFINITIONS VRK_PLATFORM_SIM_PATH="$<TARGET_FILE:platform_sim>")
