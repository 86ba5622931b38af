# The operations card's log in the real window: four whole lines, following the last one.
vrk_add_gtest(NAME e2e_log_tests PREFIX e2e LABELS e2e TIMEOUT 300
    PCH vrk_sim_test_pch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_log_test.cpp
    LIBS PkgConfig::SHELL_HTTPLIB vrk_temp_fixture nlohmann_json::nlohmann_json
    DEFINITIONS VRK_TOOLS_AUTOMATION="$<TARGET_FILE:vrk_tools_automation>"
    DEPENDS vrk_tools_automation)
