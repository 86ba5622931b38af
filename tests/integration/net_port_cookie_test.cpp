// A platform host with a port: cookies do not tell ports apart, so every command carries the session
// cookie of the login, whatever its name. The simulator serves both schemes on one high port.
#include "update_fixture.hpp"

#include <app/session.hpp>

namespace {

using Json = nlohmann::json;

class OnAPort : public update_test::UpdateTest {
protected:
    sim_fixture::StartOptions start_options() const override { return {.port = 18443}; }

    // The session id the login stored, as "name=value".
    std::string session() const {
        std::string cookie = app::copy(app::session_cookie_slot()).value_or("");
        return cookie.substr(0, cookie.find(';'));
    }
    // A work order raised through the command; its platform id.
    std::string raise_order() {
        testing::internal::CaptureStdout();
        shell::CallResult a = call("create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}});
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(a.ok) << a.text;
        return a.ok ? Json::parse(a.text).get<std::string>() : "";
    }
    // Every platform request since the log was cleared carried the session cookie; none met the login page.
    void expect_session_on_every_request() {
        const std::string sid = session();
        ASSERT_FALSE(sid.empty());
        auto log = sim->log();
        EXPECT_FALSE(log.empty());
        for (const auto& r : log) {
            std::string cookie = r.header("Cookie").value_or("");
            if (r.path == "/edge/v1/chat/completions") {
                EXPECT_EQ(cookie, "") << "a platform cookie went to the AI service";
                continue;
            }
            EXPECT_NE(("; " + cookie + ";").find("; " + sid + ";"), std::string::npos)
                << r.method << " " << r.scheme << " " << r.path << " Cookie: " << cookie;
            EXPECT_NE(r.path, "/user/login");
        }
    }
    void run_the_day() {
        ASSERT_EQ(sim->host, sim->address + ":18443");
        login_ok();
        forget_sent();
        EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME);

        std::string first = raise_order();
        ASSERT_FALSE(first.empty());
        insert(first, "已复位");
        EXPECT_EQ(call("feedback_workorder", {{"gdid", first}}).text, "null");
        EXPECT_EQ(call("close_workorder", {{"gdid", first}}).text, "null");
        EXPECT_EQ(flags(first), std::vector<std::string>{"1 1"});
        EXPECT_EQ(platform_state(first)["fed_back"], true);
        EXPECT_EQ(platform_state(first)["feedback"], "已复位");
        EXPECT_EQ(platform_state(first)["closed"], true);

        std::string second = raise_order();
        ASSERT_FALSE(second.empty());
        insert(second, "已更换");
        EXPECT_EQ(ok("feedback_and_close_today_workorders"), "成功反馈 1/1 个, 成功关闭 1/1 个");
        EXPECT_EQ(flags(second), std::vector<std::string>{"1 1"});
        EXPECT_EQ(platform_state(second)["closed"], true);
        expect_session_on_every_request();
    }
};

TEST_F(OnAPort, EveryCommandSendsTheSessionCookie) {
    run_the_day();
    EXPECT_TRUE(session().starts_with("PHPSESSID="));
}

// A session cookie under a name that curl's own store would have refused.
TEST_F(OnAPort, HostPrefixedSessionCookieIsCarried) {
    sim->configure({{"staff_cookie", "__Host-sid"}});
    run_the_day();
    EXPECT_TRUE(session().starts_with("__Host-sid=")) << session();
}

}  // namespace
