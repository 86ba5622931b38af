# The real window under a private Xvfb: the product executable, and the bridge in a test build of the shell.
pkg_check_modules(SHELL_E2E REQUIRED IMPORTED_TARGET x11 gdk-pixbuf-2.0)

add_executable(shell_window_tests ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp)
target_link_libraries(shell_window_tests PRIVATE PkgConfig::SHELL_E2E GTest::gtest_main)
target_compile_definitions(shell_window_tests PRIVATE
    VRK_TOOLS_EXE="$<TARGET_FILE:vrk_tools>"
    SCREENSHOT_PATH="${CMAKE_CURRENT_BINARY_DIR}/shell_main_window.png")
add_dependencies(shell_window_tests vrk_tools)
gtest_discover_tests(shell_window_tests TEST_PREFIX "shell." PROPERTIES LABELS e2e DISCOVERY_TIMEOUT 60)

set(shell_bridge_assets ${CMAKE_CURRENT_BINARY_DIR}/shell_bridge_assets.cpp)
file(GLOB shell_bridge_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb/bridge_page/*)
add_custom_command(
    OUTPUT ${shell_bridge_assets}
    COMMAND embed_assets ${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb/bridge_page ${shell_bridge_assets}
        fixture bridge_assets
    DEPENDS embed_assets ${shell_bridge_page}
    VERBATIM)
add_executable(shell_bridge_tests ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_test.cpp ${shell_bridge_assets})
target_link_libraries(shell_bridge_tests PRIVATE vrk_shell vrk_config GTest::gtest_main)
gtest_discover_tests(shell_bridge_tests TEST_PREFIX "shell." PROPERTIES LABELS e2e DISCOVERY_TIMEOUT 60)

# The automation build (tests only) and a WebKitWebDriver session against it.
add_executable(vrk_tools_automation ${CMAKE_CURRENT_LIST_DIR}/shell_automation_main.cpp)
target_link_libraries(vrk_tools_automation PRIVATE vrk_startup)
pkg_check_modules(SHELL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(shell_webdriver_tests ${CMAKE_CURRENT_LIST_DIR}/shell_webdriver_test.cpp)
target_link_libraries(shell_webdriver_tests PRIVATE PkgConfig::SHELL_HTTPLIB nlohmann_json::nlohmann_json
    GTest::gtest_main)
target_compile_definitions(shell_webdriver_tests PRIVATE
    VRK_TOOLS_AUTOMATION="$<TARGET_FILE:vrk_tools_automation>")
add_dependencies(shell_webdriver_tests vrk_tools_automation)
gtest_discover_tests(shell_webdriver_tests TEST_PREFIX "shell." PROPERTIES LABELS e2e DISCOVERY_TIMEOUT 60)
