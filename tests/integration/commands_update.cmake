add_executable(update_integration_tests
    ${CMAKE_CURRENT_LIST_DIR}/update_single_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_batch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_frame_test.cpp)
target_link_libraries(update_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(update_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
