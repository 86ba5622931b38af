// The request's own secrets on a redirect: Authorization (the AI key) goes on only while scheme, host and
// port all stay the same; Cookie (the dashboard's cookie string) while host and port stay the same, but
// never from https to plain http. On one port for both schemes a hop from https to http, or back, changes
// the scheme alone.
#include "update_fixture.hpp"

#include <app/session.hpp>
#include <openai/chat.hpp>
#include <pg_fixture/await.hpp>

#include <cstdlib>

namespace {

using Json = nlohmann::json;

std::string form_escape(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class SecretsOnRedirect : public update_test::UpdateTest {
protected:
    sim_fixture::StartOptions start_options() const override { return {.port = 18443}; }
};

TEST_F(SecretsOnRedirect, AiKeyNotSentOverHttpAfterARedirect) {
    const std::string plain_ai = sim->http_url("/edge/v1/chat/completions");
    const std::string endpoint = sim->https_url("/_test/redirect?status=307&to=" + form_escape(plain_ai));
    const std::string refused = "HTTP status client error (401 Unauthorized) for url (" + plain_ai + ")";
    // The key went to the https address, and nowhere over http.
    auto audit = [&] {
        bool asked = false;
        for (const auto& r : sim->log()) {
            std::string all = r.path + "?" + r.query + "\n" + r.body;
            for (const auto& [name, value] : r.headers) {
                all += "\n" + name + ": " + value;
            }
            if (r.path == "/_test/redirect") {
                asked = true;
                EXPECT_EQ(r.scheme, "https");
                EXPECT_EQ(r.header("Authorization"), "Bearer " + sim->ai_key);
            }
            if (r.scheme == "http") {
                EXPECT_FALSE(r.header("Authorization")) << r.path;
                EXPECT_EQ(all.find(sim->ai_key), std::string::npos) << all;
            }
        }
        EXPECT_TRUE(asked);
    };

    // The AI client on its own...
    auto answer = pg_fixture::await_on(
        *rt, openai::chat_completion({endpoint, sim->ai_key, "gemini-2.5-flash"}, "system", "user"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), refused);
    audit();

    // ... and as the ticket creation calls it.
    login_ok();
    setenv("AI_ENDPOINT_URL", endpoint.c_str(), 1);
    sim->clear_log();
    testing::internal::CaptureStdout();
    shell::CallResult a = call("create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}});
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, refused);
    audit();
}

TEST_F(SecretsOnRedirect, DashboardCookieNeverGoesFromHttpsToHttp) {
    login_ok();
    const std::string cookie = app::copy(app::session_cookie_slot()).value_or("");
    ASSERT_FALSE(cookie.empty());
    // http dashboard -> https on the same port -> the http dashboard again
    const std::string back =
        sim->https_url("/_test/redirect?status=302&to=" + form_escape(sim->http_url("/admin/dashboard")));
    sim->set_fault({{"path", "/admin/dashboard"},
                    {"times", 1},
                    {"status", 302},
                    {"body", ""},
                    {"headers", Json::array({Json::array({"Location", back})})}});
    sim->clear_log();
    EXPECT_EQ(err("get_dashboard_username"), "未找到指定的元素");
    auto hop = sim->log_for("/_test/redirect");
    ASSERT_EQ(hop.size(), 1u);
    EXPECT_EQ(hop[0].scheme, "https");
    EXPECT_EQ(hop[0].header("Cookie"), cookie);
    auto log = sim->log_for("/admin/dashboard");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].scheme, "http");
    EXPECT_EQ(log[0].header("Cookie"), cookie);
    EXPECT_EQ(log[1].scheme, "http");
    EXPECT_EQ(log[1].port, 18443);
    EXPECT_FALSE(log[1].header("Cookie")) << *log[1].header("Cookie");
}

}  // namespace
