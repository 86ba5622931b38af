# The readers of command calls from the page and of vrk_invoke's lines, and vrk_invoke itself on hostile
# lines (get_cookie needs no database or platform).
add_executable(call_reader_unit_tests ${CMAKE_CURRENT_LIST_DIR}/call_readers_test.cpp)
target_link_libraries(call_reader_unit_tests PRIVATE vrk_shell_core vrk_invoke_line GTest::gtest_main)
target_compile_definitions(call_reader_unit_tests PRIVATE VRK_INVOKE_PATH="$<TARGET_FILE:vrk_invoke>")
add_dependencies(call_reader_unit_tests vrk_invoke)
gtest_discover_tests(call_reader_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
