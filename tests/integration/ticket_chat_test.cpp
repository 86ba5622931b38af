// chat_completion against the simulator's AI stand-in: the request as it arrives, and every failure row.
#include <openai/chat.hpp>

#include <base/runtime.hpp>
#include <pg_fixture/await.hpp>
#include <sim_fixture/simulator.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::json;
using sim_fixture::SimTest;

constexpr const char* LIST_PAGE = "<a href=\"https://x/cinema/workorder/detail?id=77\">详情</a>";

class Chat : public SimTest {
protected:
    openai::Endpoint endpoint() const { return {sim->ai_endpoint_url(), sim->ai_key, "gemini-2.5-flash"}; }

    openai::ChatResult chat(openai::Endpoint e, std::string user = LIST_PAGE) {
        return pg_fixture::await_on(rt, openai::chat_completion(std::move(e), "prompt", std::move(user)));
    }
    // The outcome as one text: the content, "<no choice>", or "error: " and the error's text.
    std::string outcome(const openai::ChatResult& r) const {
        if (!r) {
            return "error: " + r.error().text();
        }
        return r->value_or("<no choice>");
    }

    base::Runtime rt{2};
};

TEST_F(Chat, RequestGoesOutAsCompactJsonWithTheBearerKeyAndNothingElse) {
    std::string user = "引号\" 反斜杠\\ 换行\n 制表\t <a href=\"detail?id=42\">";
    EXPECT_EQ(outcome(chat(endpoint(), user)), "42");
    auto requests = sim->log_for("/edge/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.scheme, "https");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body,
              R"({"model":"gemini-2.5-flash","messages":[{"role":"system","content":"prompt"},)"
              R"({"role":"user","content":"引号\" 反斜杠\\ 换行\n 制表\t <a href=\"detail?id=42\">"}]})");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + sim->ai_key);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);
}

struct Row {
    const char* name;
    std::string ai_fault;  // the stand-in's own answer switch
    Json fault;            // or a fault on the endpoint's path
    std::string outcome;   // {URL} stands for the endpoint's address
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class ChatRows : public Chat, public ::testing::WithParamInterface<Row> {};

TEST_P(ChatRows, Outcome) {
    const Row& row = GetParam();
    sim->configure({{"ai_fault", row.ai_fault}});
    if (!row.fault.is_null()) {
        Json fault = row.fault;
        fault["path"] = "/edge/v1/chat/completions";
        sim->set_fault(fault);
    }
    std::string expect = row.outcome;
    if (auto at = expect.find("{URL}"); at != std::string::npos) {
        expect.replace(at, 5, sim->ai_endpoint_url());
    }
    EXPECT_EQ(outcome(chat(endpoint())), expect);
}

const Json NONE;

INSTANTIATE_TEST_SUITE_P(
    Table, ChatRows,
    ::testing::Values(Row{"first_choice", "", NONE, "77"},
                      Row{"content_with_line_end", "trailing_newline", NONE, "77\n"},
                      Row{"no_choices", "no_choices", NONE, "<no choice>"},
                      Row{"status_401_body_unread", "status_401", NONE,
                          "error: HTTP status client error (401 Unauthorized) for url ({URL})"},
                      Row{"status_500", "status_500", NONE,
                          "error: HTTP status server error (500 Internal Server Error) for url ({URL})"},
                      Row{"own_reason_phrase", "",
                          Json{{"status", 429}, {"reason", "Slow Down"}, {"body", "{}"}},
                          "error: HTTP status client error (429 Slow Down) for url ({URL})"},
                      Row{"status_error_even_with_a_readable_body", "",
                          Json{{"status", 404}, {"body", R"({"choices":[]})"}},
                          "error: HTTP status client error (404 Not Found) for url ({URL})"},
                      Row{"html_body", "html_body", NONE, "error: error decoding response body"},
                      Row{"null_content", "null_content", NONE, "error: error decoding response body"},
                      Row{"content_type_not_looked_at", "",
                          Json{{"body", R"({"choices":[]})"}, {"ctype", "text/html"}}, "<no choice>"},
                      Row{"status_3xx_without_location_goes_on", "", Json{{"status", 304}, {"body", ""}},
                          "error: error decoding response body"},
                      Row{"body_cut", "", Json{{"body", std::string(2000, ' ') + "{}"}, {"cut_body", true}},
                          "error: request or response body error for url ({URL})"},
                      Row{"reset_before_head", "", Json{{"reset_before_head", true}},
                          "error: error sending request for url ({URL})"},
                      Row{"redirect_loop", "", Json{{"redirect_loop", true}},
                          "error: error following redirect for url ({URL})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Chat, AWrongKeyIsRefusedAndNoKeyAppearsInTheError) {
    openai::Endpoint e = endpoint();
    e.api_key = "sk-wrong-key-0123456789012345678901234";
    std::string text = outcome(chat(e));
    EXPECT_EQ(text,
              "error: HTTP status client error (401 Unauthorized) for url (" + sim->ai_endpoint_url() + ")");
    EXPECT_EQ(text.find("sk-wrong"), std::string::npos);
    EXPECT_EQ(text.find(sim->ai_key), std::string::npos);
}

TEST_F(Chat, EndpointsThatAreNoAddressesOrUnreachable) {
    openai::Endpoint e = endpoint();
    e.url = "not an address";
    EXPECT_EQ(outcome(chat(e)), "error: builder error");
    // A key with a line break cannot become a header: refused before sending, the key not shown.
    e = endpoint();
    e.api_key = "k\r\nX-Injected: 1";
    std::string text = outcome(chat(e));
    EXPECT_TRUE(text.starts_with("error: builder error")) << text;
    EXPECT_EQ(text.find("Injected"), std::string::npos);
    e = endpoint();
    e.url = "https://user:secret@127.0.0.1:9/edge/v1/chat/completions";
    EXPECT_EQ(outcome(chat(e)),
              "error: error sending request for url (https://127.0.0.1:9/edge/v1/chat/completions)");
    EXPECT_TRUE(sim->log_for("/edge/v1/chat/completions").empty());
}

}  // namespace
