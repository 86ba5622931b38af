# Addresses made from the platform setting, scraped from pages and given by redirects, as the platform
# receives them.
add_executable(addresses_integration_tests ${CMAKE_CURRENT_LIST_DIR}/addresses_test.cpp)
target_link_libraries(addresses_integration_tests PRIVATE vrk_app_fixture GTest::gtest_main)
gtest_discover_tests(addresses_integration_tests PROPERTIES LABELS integration ${VRK_SHARED_PG} DISCOVERY_TIMEOUT 60)
