# lib/shell and config without a display: the asset table and its serving rules, permissions, the
# configuration, start-up failures (each in a process of its own), and the readers of command calls from
# the page and from vrk_invoke's lines (vrk_invoke itself on hostile lines: get_cookie needs no database).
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

add_executable(shell_startup_probe ${CMAKE_CURRENT_LIST_DIR}/shell_startup_probe.cpp)
target_link_libraries(shell_startup_probe PRIVATE vrk_startup)
vrk_precompile(shell_startup_probe)

vrk_add_gtest(NAME shell_unit_tests PREFIX shell LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/shell_assets_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/shell_permissions_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/shell_config_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/call_readers_test.cpp
        ${shell_fixture_assets}
    LIBS vrk_config vrk_shell_core vrk_invoke_line vrk_temp_fixture PkgConfig::SHELL_TEST_BROTLIENC
        OpenSSL::Crypto
    DEFINITIONS
        VRK_EMBEDDED_DIST="${VRK_EMBEDDED_DIST}"
        VRK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        SHELL_STARTUP_PROBE="$<TARGET_FILE:shell_startup_probe>"
        VRK_INVOKE_PATH="$<TARGET_FILE:vrk_invoke>"
    DEPENDS shell_startup_probe vrk_invoke)

# The Windows resource script must stay valid although nothing here builds for Windows.
find_program(SHELL_WINDRES x86_64-w64-mingw32-windres)
if(SHELL_WINDRES)
    add_test(NAME shell.windows_resources
        COMMAND ${SHELL_WINDRES} --preprocessor=cpp vrk_tools.rc -O coff
            -o ${CMAKE_CURRENT_BINARY_DIR}/shell_vrk_tools.res
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/config/windows)
    set_tests_properties(shell.windows_resources PROPERTIES LABELS unit)
endif()
