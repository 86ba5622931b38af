# A whole day through vrk_invoke with known secrets, none of which may show or be stored.
add_executable(secrets_integration_tests ${CMAKE_CURRENT_LIST_DIR}/secrets_test.cpp)
target_link_libraries(secrets_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
target_compile_definitions(secrets_integration_tests PRIVATE VRK_INVOKE_PATH="$<TARGET_FILE:vrk_invoke>")
add_dependencies(secrets_integration_tests vrk_invoke)
gtest_discover_tests(secrets_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
