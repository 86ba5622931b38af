# vrk_service and the AI client: the request frame, the scrapers, the chat request and its answer.
vrk_add_gtest(NAME service_unit_tests PREFIX service LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/frame_cookie_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/frame_form_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/scrape_finders_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ticket_chat_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/json_number_test.cpp
    LIBS vrk_service)
