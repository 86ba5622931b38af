# lib/net: forms, answers, cookies, and the URL parser against the URL Standard's own vectors.
vrk_add_gtest(NAME net_unit_tests PREFIX net LABELS unit
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/net_form_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_answer_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_cookies_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/url_vectors_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/url_host_setting_test.cpp
    LIBS vrk_net vrk_base nlohmann_json::nlohmann_json
    DEFINITIONS URL_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/url")
