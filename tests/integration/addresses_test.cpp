// Every address the commands send or follow, as the simulator received it: made from PLATFORM_HOST, from
// the cinema code and the form token, scraped from pages, and given by a redirect. Every test ends with the
// fixture's check that no row is marked whose platform action the simulator did not log.
#include "update_fixture.hpp"

#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using update_test::UpdateTest;

class Addresses : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        sim->set_cinemas(Json::array({{{"code", CINEMA_A}, {"id", "101"}, {"token", "tokA1"}},
                                      {{"code", CINEMA_B}, {"id", "102"}, {"token", "tokB2"}}}));
        sim->configure({{"next_id", 7000}});
        login_ok();
        forget_sent();
    }

    // A request as "METHOD scheme path[?query]", the query as it came (still encoded).
    static std::string line_of(const sim_fixture::LoggedRequest& r) {
        return r.method + " " + r.scheme + " " + r.path + (r.query.empty() ? "" : "?" + r.query);
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : sim->log()) {
            out.push_back(line_of(r));
        }
        return out;
    }

    // create_ticket_command for the code, its progress lines dropped.
    app::Answer create(const std::string& code) {
        testing::internal::CaptureStdout();
        app::Answer a = call("create_ticket_command", {{"n2p", code}, {"massageQ", "屏幕不亮"}});
        testing::internal::GetCapturedStdout();
        return a;
    }
};

TEST_F(Addresses, ASettingThatIsNotAHostAndPortSendsNothing) {
    insert("GD1");
    const std::string host = sim->address;
    const std::string bad[] = {
        host + "/evil?x=", "user:pw@" + host, host + "#frag",   "",         host + "?x=1",
        host + "\\evil",   host + ":99999",   " " + host,       host + " ", "https://" + host,
        host + "/",        host + ":",        "[" + host + "]",
    };
    for (const auto& setting : bad) {
        SCOPED_TRACE("PLATFORM_HOST=" + setting);
        setenv("PLATFORM_HOST", setting.c_str(), 1);
        EXPECT_EQ(err("login", {{"username", USER}, {"password", PASSWORD}}), "API请求失败: builder error");
        EXPECT_EQ(err("get_dashboard_username"), "请求失败: builder error");
        EXPECT_EQ(err("feedback_workorder", {{"gdid", "GD1"}}), "远程反馈失败: builder error");
        EXPECT_EQ(err("close_workorder", {{"gdid", "GD1"}}), "远程关闭失败: builder error");
        app::Answer created = create(CINEMA_A);
        EXPECT_FALSE(created.ok);
        EXPECT_EQ(created.text, "builder error");
        EXPECT_EQ(requests(), std::vector<std::string>{});
        EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
    }
    setenv("PLATFORM_HOST", host.c_str(), 1);
    // The session survived: the bad settings replaced nothing.
    EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME);
}

}  // namespace
