# tools/vrk_invoke with pages that abort the HTML parser, and with a page parser that aborts on purpose:
# every line is answered and the process lives on.
vrk_add_gtest(NAME contained_integration_tests PREFIX contained LABELS integration SHARED_PG
    PCH vrk_sim_test_pch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/contained_invoke_test.cpp
    LIBS vrk_app_fixture vrk_temp_fixture
    DEFINITIONS VRK_INVOKE_PATH="$<TARGET_FILE:vrk_invoke>" VRK_TEST_CHILD="$<TARGET_FILE:page_parser_test_child>"
    DEPENDS vrk_invoke page_parser_test_child)
