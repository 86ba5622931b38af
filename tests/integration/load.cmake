# Many commands at once through vrk_invoke: answered once each, threads flat; prints the figures.
add_executable(load_integration_tests ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp)
target_link_libraries(load_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
target_compile_definitions(load_integration_tests PRIVATE VRK_INVOKE_PATH="$<TARGET_FILE:vrk_invoke>")
add_dependencies(load_integration_tests vrk_invoke)
gtest_discover_tests(load_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
