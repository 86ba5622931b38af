# chat_completion against the simulator's AI stand-in.
vrk_add_gtest(NAME openai_integration_tests PREFIX openai LABELS integration
    PCH vrk_sim_test_pch
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ticket_chat_test.cpp
    LIBS vrk_openai vrk_pg_fixture vrk_sim_fixture)
