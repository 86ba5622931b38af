# Shell, configuration and asset table: tables without a display.
pkg_check_modules(SHELL_TEST_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(OpenSSL REQUIRED)

# A table of the placeholder page, with fixed file names, for the serving rules.
set(shell_fixture_assets ${CMAKE_CURRENT_BINARY_DIR}/shell_fixture_assets.cpp)
file(GLOB_RECURSE shell_fixture_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/placeholder_dist/*)
add_custom_command(
    OUTPUT ${shell_fixture_assets}
    COMMAND embed_assets ${PROJECT_SOURCE_DIR}/tests/fixtures/placeholder_dist ${shell_fixture_assets}
        fixture placeholder_assets
    DEPENDS embed_assets ${shell_fixture_files}
    VERBATIM)

add_executable(shell_unit_tests
    ${CMAKE_CURRENT_LIST_DIR}/shell_assets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_permissions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_config_test.cpp
    ${shell_fixture_assets})
target_link_libraries(shell_unit_tests PRIVATE vrk_config vrk_shell_core PkgConfig::SHELL_TEST_BROTLIENC
    OpenSSL::Crypto GTest::gtest_main)
target_compile_definitions(shell_unit_tests PRIVATE
    VRK_EMBEDDED_DIST="${VRK_EMBEDDED_DIST}"
    VRK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(shell_unit_tests TEST_PREFIX "shell." PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The Windows resource script must stay valid although nothing here builds for Windows.
find_program(SHELL_WINDRES x86_64-w64-mingw32-windres)
if(SHELL_WINDRES)
    add_test(NAME shell.windows_resources
        COMMAND ${SHELL_WINDRES} --preprocessor=cpp vrk_tools.rc -O coff
            -o ${CMAKE_CURRENT_BINARY_DIR}/shell_vrk_tools.res
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/config/windows)
    set_tests_properties(shell.windows_resources PROPERTIES LABELS unit)
endif()

# Start-up failures, run as a process of their own.
add_executable(shell_startup_probe ${CMAKE_CURRENT_LIST_DIR}/shell_startup_probe.cpp)
target_link_libraries(shell_startup_probe PRIVATE vrk_startup)
add_executable(shell_startup_tests ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp)
target_link_libraries(shell_startup_tests PRIVATE GTest::gtest_main)
target_compile_definitions(shell_startup_tests PRIVATE SHELL_STARTUP_PROBE="$<TARGET_FILE:shell_startup_probe>")
add_dependencies(shell_startup_tests shell_startup_probe)
gtest_discover_tests(shell_startup_tests TEST_PREFIX "shell." PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
