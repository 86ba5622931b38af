# The HTTP client on the wire against the simulator: cookies on a platform host with a port, answers
# judged at their head, bounded bodies, the headers a redirect keeps, TLS sessions kept per host and port.
vrk_add_gtest(NAME net_integration_tests PREFIX net LABELS integration SHARED_PG
    PCH vrk_sim_test_pch
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/net_client_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_port_cookie_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_head_first_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/secrets_redirect_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_redirect_cookie_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/net_tls_session_test.cpp
    LIBS vrk_app_fixture vrk_openai)
