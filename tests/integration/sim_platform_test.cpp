// The simulated platform walked by plain HTTP requests, the way the tool walks it: login, dashboard, the
// cinema admin pages, the work-order form and list, the AI stand-in and the update endpoint.
#include "sim_test_http.hpp"

#include <regex>

namespace {

using sim_fixture::SimTest;
using Json = nlohmann::json;

// Content type for the form-encoded POST bodies.
const char* FORM = "application/x-www-form-urlencoded";

// Returns capture group 1 of the first match, or an empty string when there is none; the pattern
// must have a group.
std::string first_match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// "PHPSESSID=x; path=/; HttpOnly" -> "PHPSESSID=x"
std::string cookie_pair(const std::string& set_cookie) {
    return set_cookie.substr(0, set_cookie.find(';'));
}

class SimPlatformTest : public SimTest {
protected:
    // Logs in and answers the whole Set-Cookie value.
    std::string login(const std::string& user, const std::string& password) {
        // User and password go into the body unescaped, which holds for the plain values these
        // tests pass.
        auto res = sim_test::http_client(*sim)->Post("/user/ajax_login",
                                                     "username=" + user + "&password=" + password, FORM);
        EXPECT_TRUE(res);
        if (!res)
            return "";
        EXPECT_EQ(res->status, 200);
        // Keeps the answer's msg for the caller to check; a body that is not JSON throws here.
        last_msg = Json::parse(res->body)["msg"].get<std::string>();
        // The first Set-Cookie value, attributes included; empty when there is none.
        return res->get_header_value("Set-Cookie");
    }
    std::string last_msg;
};

TEST_F(SimPlatformTest, LoginSetsASessionCookieWithAttributes) {
    // A refused login still sets a session cookie, compared with the accepted one below.
    auto refused = login(USER, "wrong");
    EXPECT_EQ(last_msg, "用户名或密码错误");
    auto accepted = login(USER, PASSWORD);
    EXPECT_EQ(last_msg, "登录成功");
    // The session id is 26 lowercase hex digits, followed by path and HttpOnly.
    EXPECT_TRUE(std::regex_match(accepted, std::regex("PHPSESSID=[0-9a-f]{26}; path=/; HttpOnly")))
        << accepted;
    EXPECT_NE(cookie_pair(refused), cookie_pair(accepted));

    auto cli = sim_test::http_client(*sim);
    // The raw Set-Cookie value, attributes and all, is a usable Cookie header.
    auto dash = cli->Get("/admin/dashboard", {{"Cookie", accepted}});
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->status, 200);
    EXPECT_NE(dash->body.find("<span class=\"username\">测试员</span>"), std::string::npos);

    // The refused login's session is no staff session; neither is no cookie, nor one logged out.
    auto out = cli->Get("/user/logout", {{"Cookie", accepted}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 302);
    auto after = cli->Get("/admin/dashboard", {{"Cookie", accepted}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 302);
    // An empty string stands for sending no Cookie header at all.
    for (const std::string& c : {cookie_pair(refused), std::string()}) {
        auto res = c.empty() ? cli->Get("/admin/dashboard") : cli->Get("/admin/dashboard", {{"Cookie", c}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 302);
        EXPECT_EQ(res->get_header_value("Location"), sim->http_url("/user/login"));
    }
}

TEST_F(SimPlatformTest, DashboardInGbkWhenSwitchedOn) {
    auto cookie = login(USER, PASSWORD);
    // Switched on after login; it applies to the next dashboard request.
    sim->configure({{"gbk_dashboard", true}});
    auto res = sim_test::http_client(*sim)->Get("/admin/dashboard", {{"Cookie", cookie_pair(cookie)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=gbk");
    // 测试员 in GBK.
    EXPECT_NE(res->body.find("<span class=\"username\">\xb2\xe2\xca\xd4\xd4\xb1</span>"), std::string::npos);
}

TEST_F(SimPlatformTest, TicketPagesWalkCreatesWorkOrdersAndTheAiReadsTheNewest) {
    // Ids count up from 7001, so the two work orders created below are 7001 and 7002.
    sim->configure({{"next_id", 7001}});
    auto staff = cookie_pair(login(USER, PASSWORD));
    auto http = sim_test::http_client(*sim);
    auto https = sim_test::https_client(*sim);

    // The admin listing for CINEMA_B holds only its edit link, not CINEMA_A's.
    auto admin =
        http->Get("/admin/evrk/n2nip?n2nip=&cinemacode=" + std::string(CINEMA_B), {{"Cookie", staff}});
    ASSERT_TRUE(admin);
    auto edit_link = first_match(admin->body,
                                 "<a class=\"btn btn-info btn-xs m-bot5\" href=\"([^\"]+)\">"
                                 "<i class=\"fa fa-pencil\"></i> 编辑</a>");
    ASSERT_TRUE(edit_link.starts_with(sim->http_url("/admin/evrk/edit?id="))) << admin->body;
    EXPECT_EQ(admin->body.find(CINEMA_A), std::string::npos);

    // Links are absolute URLs; dropping the base URL leaves the path the client needs.
    auto edit = http->Get(edit_link.substr(sim->http_url().size()), {{"Cookie", staff}});
    ASSERT_TRUE(edit);
    auto config_link =
        first_match(edit->body, "<a class=\"btn btn-default not-cinema\" href=\"([^\"]+)\">VRK配置</a>");
    ASSERT_TRUE(config_link.starts_with(sim->http_url("/admin/evrk/vrkconfig?id="))) << edit->body;

    auto config = http->Get(config_link.substr(sim->http_url().size()), {{"Cookie", staff}});
    ASSERT_TRUE(config);
    // The config page's hidden token is what binds a cinema session on the form page.
    auto token = first_match(config->body, "name=\"token\" value=\"([^\"]+)\"");
    ASSERT_FALSE(token.empty()) << config->body;

    // Without the form page's session the platform refuses the creation.
    const std::string form =
        "type=99&describe=a+b%26c&input_file%5B%5D=&visit_way=1&contact_way=wx&contact=w1";
    auto early = https->Post("/cinema/workorder/ajax_create", form, FORM);
    ASSERT_TRUE(early);
    // No cinema session cookie yet, so the creation is refused.
    EXPECT_NE(Json::parse(early->body)["msg"], "提交成功");

    auto form_page = https->Get("/cinema/workorder?token=" + token);
    ASSERT_TRUE(form_page);
    // The form page answers a right token with a cinema_sid session cookie.
    auto cinema = cookie_pair(form_page->get_header_value("Set-Cookie"));
    ASSERT_TRUE(cinema.starts_with("cinema_sid=")) << cinema;
    // A wrong token binds nothing.
    auto wrong = https->Get("/cinema/workorder?token=nope");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));

    // Both creations use the cinema session; the second has no contact fields, so its contact_way
    // is stored as null.
    for (const std::string& body :
         {form, std::string("type=99&describe=second&input_file%5B%5D=&visit_way=1")}) {
        auto created = https->Post("/cinema/workorder/ajax_create", {{"Cookie", cinema}}, body, FORM);
        ASSERT_TRUE(created);
        EXPECT_EQ(Json::parse(created->body)["msg"], "提交成功");
    }
    // An empty description is rejected with its own message.
    auto empty =
        https->Post("/cinema/workorder/ajax_create", {{"Cookie", cinema}}, "type=99&describe=", FORM);
    ASSERT_TRUE(empty);
    EXPECT_EQ(Json::parse(empty->body)["msg"], "请填写问题描述");

    auto list = https->Get("/cinema/workorder", {{"Cookie", cinema}});
    ASSERT_TRUE(list);
    // The list puts the newest order first: 7002 before 7001.
    auto newest = list->body.find("detail?id=7002");
    auto older = list->body.find("detail?id=7001");
    ASSERT_NE(newest, std::string::npos) << list->body;
    EXPECT_LT(newest, older);

    auto state = sim->state()["workorders"];
    ASSERT_EQ(state.size(), 2u);
    // created_at is taken from the state itself, as its value is not fixed.
    EXPECT_EQ(state[0], (Json{{"id", "7001"},
                              {"cinema", CINEMA_B},
                              {"type", "99"},
                              {"describe", "a b&c"},
                              {"visit_way", "1"},
                              {"contact_way", "wx"},
                              {"contact", "w1"},
                              {"created_at", state[0]["created_at"]},
                              {"fed_back", false},
                              {"feedback", nullptr},
                              {"closed", false}}));
    EXPECT_EQ(state[1]["contact_way"], nullptr);

    // The AI stand-in: the bearer key is checked, and the newest id comes back.
    auto ask = [&](const std::string& key) {
        Json request = {
            {"model", "gemini-2.5-flash"},
            {"messages",
             {{{"role", "system"}, {"content", "prompt"}}, {{"role", "user"}, {"content", list->body}}}}};
        return https->Post("/edge/v1/chat/completions", {{"Authorization", "Bearer " + key}}, request.dump(),
                           "application/json");
    };
    auto denied = ask("wrong-key");
    ASSERT_TRUE(denied);
    // A wrong bearer key gets 401 with an error object.
    EXPECT_EQ(denied->status, 401);
    EXPECT_TRUE(Json::parse(denied->body).contains("error"));
    auto answer = ask(sim->ai_key);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(Json::parse(answer->body)["choices"][0]["message"],
              (Json{{"role", "assistant"}, {"content", "7002"}}));

    struct AiFault {
        std::string name;
        int status;
        std::string check;
    };
    // Each ai_fault name with the status and a piece of the body it must give; the key is right
    // every time, so the fault alone decides the answer.
    for (const auto& f :
         {AiFault{"no_choices", 200, "\"choices\":[]"}, AiFault{"status_401", 401, "\"error\""},
          AiFault{"status_500", 500, "\"error\""}, AiFault{"html_body", 200, "<html"},
          AiFault{"trailing_newline", 200, "\"content\":\"7002\\n\""},
          AiFault{"null_content", 200, "\"content\":null"}}) {
        sim->configure({{"ai_fault", f.name}});
        auto res = ask(sim->ai_key);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, f.status) << f.name;
        EXPECT_NE(res->body.find(f.check), std::string::npos) << f.name << ": " << res->body;
    }

    // Update actions need the staff session and keep each work order's flags.
    auto update = [&](const std::string& body, const std::string& cookie) {
        return https->Post("/admin/workorder/ajax_update", {{"Cookie", cookie}}, body, FORM);
    };
    // The cinema session is not a staff session, so the update is redirected.
    auto anonymous = update("id=7001&act=close_workorder", cinema);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 302);
    // message=ok+done is stored decoded, as "ok done".
    auto fed = update("message=ok+done&input_file%5B%5D=&id=7001&act=confirm_feedback", staff);
    ASSERT_TRUE(fed);
    EXPECT_EQ(Json::parse(fed->body)["msg"], "操作成功");
    auto closed = update("id=7002&act=close_workorder", staff);
    ASSERT_TRUE(closed);
    auto unknown = update("id=9999&act=close_workorder", staff);
    ASSERT_TRUE(unknown);
    // An unknown id is answered with code 0.
    EXPECT_EQ(Json::parse(unknown->body)["code"], 0);

    // Feedback left 7001 open and closing left 7002 without feedback: each action set only its own
    // flag.
    state = sim->state()["workorders"];
    EXPECT_EQ(state[0]["fed_back"], true);
    EXPECT_EQ(state[0]["feedback"], "ok done");
    EXPECT_EQ(state[0]["closed"], false);
    EXPECT_EQ(state[1]["fed_back"], false);
    EXPECT_EQ(state[1]["closed"], true);
}

TEST_F(SimPlatformTest, AdminPagesNeedTheStaffSession) {
    auto http = sim_test::http_client(*sim);
    // Each admin page, and the cinema list, redirects to login when no cookie is sent.
    for (const char* path : {"/admin/evrk/n2nip?n2nip=&cinemacode=35010001", "/admin/evrk/edit?id=101",
                             "/admin/evrk/vrkconfig?id=101", "/cinema/workorder"}) {
        auto res = http->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 302) << path;
        EXPECT_EQ(res->get_header_value("Location"), sim->http_url("/user/login")) << path;
    }
    // An unknown cinema code lists nothing to edit.
    auto staff = cookie_pair(login(USER, PASSWORD));
    // An unknown cinema code lists no edit link.
    auto none = http->Get("/admin/evrk/n2nip?n2nip=&cinemacode=00000000", {{"Cookie", staff}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body.find("编辑"), std::string::npos);
}

TEST(PlatformSimDemo, PrintsTheDemoLoginThatWorks) {
    // Demo mode prints its login on start; exactly two output lines are expected.
    auto started = sim_fixture::start_simulator({.demo = true});
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& sim = **started;
    ASSERT_EQ(sim.output.size(), 2u);
    std::smatch m;
    // The first line names the demo username and password, which the login endpoint must accept.
    ASSERT_TRUE(
        std::regex_match(sim.output[0], m, std::regex("demo login: username (\\S+) password (\\S+)")));
    auto res = sim_test::http_client(sim)->Post("/user/ajax_login",
                                                "username=" + m[1].str() + "&password=" + m[2].str(), FORM);
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["msg"], "登录成功");
}

}  // namespace
