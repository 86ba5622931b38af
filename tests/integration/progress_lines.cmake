# The ticket creation's progress lines when the platform's pages hold control characters.
add_executable(progress_integration_tests ${CMAKE_CURRENT_LIST_DIR}/progress_lines_test.cpp)
target_link_libraries(progress_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(progress_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
