# The main road through the real window: the automation build under Xvfb, driven by WebKitWebDriver,
# against a throwaway PostgreSQL cluster and the platform simulator. Screenshots land in e2e_screenshots/.
pkg_check_modules(E2E_X REQUIRED IMPORTED_TARGET x11 gdk-pixbuf-2.0)
add_executable(e2e_tests ${CMAKE_CURRENT_LIST_DIR}/e2e_main_road_test.cpp)
target_link_libraries(e2e_tests PRIVATE PkgConfig::E2E_X vrk_pg_fixture vrk_sim_fixture GTest::gtest_main)
target_compile_definitions(e2e_tests PRIVATE
    VRK_TOOLS_AUTOMATION="$<TARGET_FILE:vrk_tools_automation>"
    E2E_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/e2e_screenshots"
    TAMPER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/fixtures/xvfb/hostile/tamper.js")
add_dependencies(e2e_tests vrk_tools_automation)
gtest_discover_tests(e2e_tests TEST_PREFIX "e2e." PROPERTIES LABELS e2e TIMEOUT 900 DISCOVERY_TIMEOUT 60)
