# The platform simulator's fixture library (tests/fixtures/sim) and the tests of the simulator itself.
if(NOT TARGET vrk_sim_fixture)
    add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../fixtures/sim ${CMAKE_CURRENT_BINARY_DIR}/fixtures/sim)
endif()

add_executable(sim_integration_tests
    ${CMAKE_CURRENT_LIST_DIR}/sim_control_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_platform_test.cpp)
target_link_libraries(sim_integration_tests PRIVATE vrk_sim_fixture GTest::gtest_main)
target_compile_definitions(sim_integration_tests PRIVATE VRK_PLATFORM_SIM_PATH="$<TARGET_FILE:platform_sim>")
gtest_discover_tests(sim_integration_tests PROPERTIES LABELS "integration;sim" DISCOVERY_TIMEOUT 60)
