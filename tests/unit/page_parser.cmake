# The page parser: the child program's answers, the seven pages that abort the HTML parser, and the
# containment of a child that aborts, spins, sleeps, passes its memory limit or says nothing.
add_executable(page_parser_test_child ${CMAKE_CURRENT_LIST_DIR}/page_parser/test_child.cpp)
vrk_add_gtest(NAME page_parser_unit_tests PREFIX page_parser LABELS unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_parser_test.cpp
    LIBS vrk_page_parser_client
    DEFINITIONS VRK_TEST_CHILD="$<TARGET_FILE:page_parser_test_child>"
    DEPENDS page_parser_test_child)
