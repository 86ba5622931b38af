# Faults of the platform, the AI endpoint and the database through the router.
add_executable(faults_integration_tests ${CMAKE_CURRENT_LIST_DIR}/faults_test.cpp)
target_link_libraries(faults_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(faults_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
