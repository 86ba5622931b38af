# The main road through the real window: the automation build under Xvfb, driven by WebKitWebDriver,
# against a throwaway PostgreSQL cluster and the platform simulator. Screenshots land in e2e_screenshots/.
pkg_check_modules(E2E_X REQUIRED IMPORTED_TARGET x11 gdk-pixbuf-2.0)
pkg_check_modules(SHELL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The automation build (tests only), which a WebKitWebDriver session drives.
add_executable(vrk_tools_automation ${CMAKE_CURRENT_LIST_DIR}/shell_automation_main.cpp)
target_link_libraries(vrk_tools_automation PRIVATE vrk_startup)
vrk_precompile(vrk_tools_automation)

vrk_add_gtest(NAME e2e_tests PREFIX e2e LABELS e2e TIMEOUT 900
    PCH vrk_sim_test_pch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_main_road_test.cpp
    LIBS PkgConfig::E2E_X vrk_pg_fixture vrk_sim_fixture vrk_temp_fixture
    DEFINITIONS
        VRK_TOOLS_AUTOMATION="$<TARGET_FILE:vrk_tools_automation>"
        E2E_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/e2e_screenshots"
        TAMPER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb/hostile/tamper.js"
    DEPENDS vrk_tools_automation)

# The real window under a private Xvfb: the product executable, the bridge in a test build of the shell,
# and a WebKitWebDriver session against the automation build.
set(shell_bridge_assets ${CMAKE_CURRENT_BINARY_DIR}/shell_bridge_assets.cpp)
file(GLOB shell_bridge_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb/bridge_page/*)
add_custom_command(
    OUTPUT ${shell_bridge_assets}
    COMMAND embed_assets ${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb/bridge_page ${shell_bridge_assets}
        fixture bridge_assets
    DEPENDS embed_assets ${shell_bridge_page}
    VERBATIM)
vrk_add_gtest(NAME shell_e2e_tests PREFIX shell LABELS e2e
    PCH vrk_sim_test_pch
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/shell_webdriver_test.cpp
        ${shell_bridge_assets}
    LIBS PkgConfig::E2E_X PkgConfig::SHELL_HTTPLIB vrk_shell vrk_config vrk_temp_fixture
        nlohmann_json::nlohmann_json
    DEFINITIONS
        VRK_TOOLS_EXE="$<TARGET_FILE:vrk_tools>"
        SCREENSHOT_PATH="${CMAKE_CURRENT_BINARY_DIR}/shell_main_window.png"
        VRK_TOOLS_AUTOMATION="$<TARGET_FILE:vrk_tools_automation>"
    DEPENDS vrk_tools vrk_tools_automation)
