# lib/html: selectors, documents, the depth bound, and foreign elements as the scraper meets them.
vrk_add_gtest(NAME html_unit_tests PREFIX html LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/html_selector_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/html_document_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/html_depth_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/html_foreign_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/html_depth_model_test.cpp
    LIBS vrk_html vrk_service)
# The depth scan's own tests reach it past the library's header.
target_include_directories(html_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/lib/html)
