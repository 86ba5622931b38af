add_executable(frame_unit_tests
    ${CMAKE_CURRENT_LIST_DIR}/frame_cookie_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_form_test.cpp)
target_link_libraries(frame_unit_tests PRIVATE vrk_service GTest::gtest_main)
gtest_discover_tests(frame_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
