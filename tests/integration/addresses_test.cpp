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
    shell::CallResult create(const std::string& code) {
        testing::internal::CaptureStdout();
        shell::CallResult a = call("create_ticket_command", {{"n2p", code}, {"massageQ", "屏幕不亮"}});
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
        shell::CallResult created = create(CINEMA_A);
        EXPECT_FALSE(created.ok);
        EXPECT_EQ(created.text, "builder error");
        EXPECT_EQ(requests(), std::vector<std::string>{});
        EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
    }
    setenv("PLATFORM_HOST", host.c_str(), 1);
    // The session survived: the bad settings replaced nothing.
    EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME);
}

// The cinema code goes into the admin page's query as it is, and the URL Standard decides: a trailing blank
// is trimmed, tabs and line breaks are removed, an inner blank and every byte beyond ASCII are
// percent-encoded.
TEST_F(Addresses, CinemaCodesInTheAdminQuery) {
    sim->set_cinemas(Json::array({{{"code", CINEMA_A}, {"id", "101"}, {"token", "tokA1"}},
                                  {{"code", "影城01"}, {"id", "103"}, {"token", "tokC3"}}}));
    struct Case {
        std::string code;
        std::string query;  // as the platform received it
        bool found;
    };
    const Case cases[] = {
        {std::string(CINEMA_A) + " ", "n2nip=&cinemacode=35010001", true},
        {std::string(CINEMA_A) + "\t", "n2nip=&cinemacode=35010001", true},
        {std::string(CINEMA_A) + "\n", "n2nip=&cinemacode=35010001", true},
        {std::string(CINEMA_A) + " \r\n", "n2nip=&cinemacode=35010001", true},
        {"3501\t0001", "n2nip=&cinemacode=35010001", true},
        {"3501 0001", "n2nip=&cinemacode=3501%200001", false},
        {"影城01", "n2nip=&cinemacode=%E5%BD%B1%E5%9F%8E01", true},
        {"影城01 ", "n2nip=&cinemacode=%E5%BD%B1%E5%9F%8E01", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.code).dump());
        sim->clear_log();
        shell::CallResult answer = create(c.code);
        auto admin = sim->log_for("/admin/evrk/n2nip");
        ASSERT_EQ(admin.size(), 1u);
        EXPECT_EQ(admin[0].query, c.query);
        EXPECT_EQ(answer.ok, c.found) << answer.text;
        if (!c.found) {
            EXPECT_EQ(answer.text, "没有找到编辑链接");
            EXPECT_EQ(requests().size(), 1u);
        }
    }
}

// The form token goes into the form page's query by the same rules.
TEST_F(Addresses, FormTokensInTheFormQuery) {
    struct Case {
        std::string token;
        std::string query;
    };
    const Case cases[] = {
        {"tokB2 ", "token=tokB2"},
        {"tokB2\t", "token=tokB2"},
        {"tok\nB2", "token=tokB2"},
        {"tok B2", "token=tok%20B2"},
        {"令牌B2", "token=%E4%BB%A4%E7%89%8CB2"},
        {"tok'B2\"<>", "token=tok%27B2%22%3C%3E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.token).dump());
        sim->set_cinemas(Json::array({{{"code", CINEMA_B}, {"id", "102"}, {"token", c.token}}}));
        sim->clear_log();
        create(CINEMA_B);
        auto forms = sim->log_for("/cinema/workorder");
        ASSERT_FALSE(forms.empty());
        EXPECT_EQ(forms[0].query, c.query);
    }
    // A token that arrives as it was given binds the cinema, and the work order is created.
    sim->set_cinemas(Json::array({{{"code", CINEMA_B}, {"id", "102"}, {"token", "令牌 B2"}}}));
    shell::CallResult answer = create(CINEMA_B);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(sim->state()["workorders"].back()["cinema"], CINEMA_B);
}

// Links scraped from the admin and edit pages are taken whole and parsed by the URL Standard: blanks and
// line breaks around them go, line breaks inside go, an inner blank and bytes beyond ASCII are
// percent-encoded.
TEST_F(Addresses, ScrapedLinksAsTheyGoOut) {
    const std::string base = sim->http_url();
    auto link_page = [](const std::string& classes, const std::string& href, const std::string& label) {
        return "<html><body><a class=\"" + classes + "\" href=\"" + href + "\">" + label +
               "</a></body></html>";
    };
    struct Case {
        std::string edit_href;
        std::string config_href;
        std::string edit_line;    // the request for the edit page
        std::string config_line;  // the request for the configuration page
    };
    const Case cases[] = {
        {"  \n" + base + "/admin/evrk/edit?id=101\n  ", "\t" + base + "/admin/evrk/vrkconfig?id=101 \r\n",
         "GET http /admin/evrk/edit?id=101", "GET http /admin/evrk/vrkconfig?id=101"},
        {base + "/admin/\nevrk/edit?id=1\t01", base + "/admin/evrk/vrkconfig?id=101&q=配置 一",
         "GET http /admin/evrk/edit?id=101",
         "GET http /admin/evrk/vrkconfig?id=101&q=%E9%85%8D%E7%BD%AE%20%E4%B8%80"},
        {base + "/admin/evrk/edit?id=101&n=影 城", base + "/admin/evrk/vrkconfig?id=101#top",
         "GET http /admin/evrk/edit?id=101&n=%E5%BD%B1%20%E5%9F%8E", "GET http /admin/evrk/vrkconfig?id=101"},
        // What a query keeps raw reaches the platform raw: the client encodes nothing a second time.
        {base + "/admin/evrk/edit?id=101&s={a|b}^[c]\\d%GH%2F`~!$",
         "HTTP://" + sim->address + ":80/admin/evrk/vrkconfig?id=101",
         "GET http /admin/evrk/edit?id=101&s={a|b}^[c]\\d%GH%2F`~!$",
         "GET http /admin/evrk/vrkconfig?id=101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.edit_href).dump() + " " + Json(c.config_href).dump());
        sim->set_fault({{"path", "/admin/evrk/n2nip"},
                        {"body", link_page("btn btn-info btn-xs m-bot5", c.edit_href, "编辑")}});
        sim->set_fault({{"path", "/admin/evrk/edit"},
                        {"body", link_page("btn btn-default not-cinema", c.config_href, "VRK配置")}});
        sim->clear_log();
        shell::CallResult answer = create(CINEMA_A);
        EXPECT_TRUE(answer.ok) << answer.text;
        auto lines = requests();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.edit_line);
        EXPECT_EQ(lines[2], c.config_line);
    }
    // An inner blank in the path is encoded there too; the platform has no such page.
    sim->set_fault(
        {{"path", "/admin/evrk/n2nip"},
         {"body", link_page("btn btn-info btn-xs m-bot5", base + "/admin/evrk/e dit?id=101", "编辑")}});
    sim->clear_log();
    EXPECT_EQ(err("create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "q"}}), "没有找到VRK配置链接");
    EXPECT_EQ(requests().at(1), "GET http /admin/evrk/e%20dit?id=101");
}

// A Location is resolved by the URL Standard against the address that gave it: blanks around it go, a
// backslash counts as a slash, an inner blank is percent-encoded (never "+").
TEST_F(Addresses, RedirectTargetsAsTheyGoOut) {
    struct Case {
        std::string location;
        std::string next_line;
    };
    const Case cases[] = {
        {"\\admin\\evrk\\edit?id=101", "GET http /admin/evrk/edit?id=101"},
        {"\\\\" + sim->address + "\\admin\\evrk\\edit?id=101", "GET http /admin/evrk/edit?id=101"},
        {"edit?id=101&a=b c", "GET http /admin/evrk/edit?id=101&a=b%20c"},
        {"/admin/evrk/./x/../edit?id=101&n=影城", "GET http /admin/evrk/edit?id=101&n=%E5%BD%B1%E5%9F%8E"},
        {"https:\\\\" + sim->address + "\\admin\\evrk\\edit?id=101", "GET https /admin/evrk/edit?id=101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.location).dump());
        // The edit page answers once with the redirect, then as itself.
        sim->set_fault({{"path", "/admin/evrk/edit"},
                        {"times", 1},
                        {"status", 302},
                        {"body", ""},
                        {"headers", Json::array({Json::array({"Location", c.location})})}});
        sim->clear_log();
        shell::CallResult answer = create(CINEMA_A);
        EXPECT_TRUE(answer.ok) << answer.text;
        auto lines = requests();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "GET http /admin/evrk/edit?id=101");
        EXPECT_EQ(lines[2], c.next_line);
    }
    // A Location the parser refuses is not followed, and nothing further is sent.
    const std::string refused[] = {"http://exa mple.test/", "http://[::1/",
                                   "http://" + sim->address + ":99999/", "ftp://" + sim->address + "/"};
    for (const std::string& location : refused) {
        SCOPED_TRACE(location);
        sim->set_fault({{"path", "/admin/evrk/edit"},
                        {"times", 1},
                        {"status", 302},
                        {"body", ""},
                        {"headers", Json::array({Json::array({"Location", location})})}});
        sim->clear_log();
        EXPECT_EQ(create(CINEMA_A).text,
                  "error following redirect for url (" + sim->http_url("/admin/evrk/edit?id=101") + ")");
        EXPECT_EQ(requests().size(), 2u);
    }
}

}  // namespace
