#include <app/session.hpp>
#include <app_fixture/app_fixture.hpp>

#include <gtest/gtest.h>

namespace {

using app_fixture::AppTest;
using Login = AppTest;

nlohmann::json creds(const std::string& u, const std::string& p) {
    return {{"username", u}, {"password", p}};
}

TEST_F(Login, FirstLoginCreatesTheTableTheNextFindsItAndTheCookieIsKeptWhole) {
    EXPECT_EQ(ok("get_cookie"), nullptr);
    EXPECT_EQ(ok("login", creds(USER, PASSWORD)),
              nlohmann::json::parse(R"({"success":true,"message":"用户 staff01 的表已创建"})"));
    nlohmann::json cookie = ok("get_cookie");
    ASSERT_TRUE(cookie.is_string());
    EXPECT_TRUE(cookie.get<std::string>().starts_with("PHPSESSID="));
    EXPECT_NE(cookie.get<std::string>().find("; path=/; HttpOnly"), std::string::npos) << cookie;

    EXPECT_EQ(ok("login", creds(USER, PASSWORD)),
              nlohmann::json::parse(R"({"success":true,"message":"用户 staff01 登录成功"})"));
    EXPECT_NE(ok("get_cookie"), cookie);  // the newer login's cookie

    auto requests = sim->log_for("/user/ajax_login");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].scheme, "https");
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body, "username=staff01&password=pw-staff01");
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST_F(Login, RefusedLoginKeepsTheUserButTakesTheCookie) {
    login_ok();
    sim->set_accounts(
        {{{"username", USER}, {"password", PASSWORD}}, {{"username", "other"}, {"password", "x"}}});
    nlohmann::json before = ok("get_cookie");
    nlohmann::json r = ok("login", creds("other", "wrong"));
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["message"], "用户名或密码错误");
    EXPECT_NE(ok("get_cookie"), before);                   // the refused answer carried a usable cookie
    EXPECT_EQ(app::copy(app::session_user_slot()), USER);  // still the accepted user
    EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], 0);
}

// Answers of the platform's login endpoint replaced through the simulator's fault switch.
struct Scripted {
    const char* name;
    nlohmann::json fault;
    bool ok;
    std::string expect;                 // the message, or the error text
    std::optional<std::string> cookie;  // what get_cookie answers afterwards
};

void PrintTo(const Scripted& s, std::ostream* os) {
    *os << s.name;
}

class ScriptedLogin : public AppTest, public ::testing::WithParamInterface<Scripted> {};

TEST_P(ScriptedLogin, Answers) {
    const Scripted& s = GetParam();
    nlohmann::json fault = s.fault;
    fault["path"] = "/user/ajax_login";
    sim->set_fault(fault);
    shell::CallResult a = call("login", creds(USER, PASSWORD));
    EXPECT_EQ(a.ok, s.ok) << a.text;
    if (s.ok) {
        EXPECT_EQ(nlohmann::json::parse(a.text)["message"], s.expect);
    } else {
        EXPECT_EQ(a.text, s.expect);
    }
    EXPECT_EQ(ok("get_cookie"), s.cookie ? nlohmann::json(*s.cookie) : nlohmann::json(nullptr));
    EXPECT_EQ(app::copy(app::session_user_slot()).has_value(), s.ok && s.expect.ends_with("的表已创建"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedLogin,
    ::testing::Values(
        Scripted{"status_500_with_body",
                 {{"status", 500}, {"body", "服务器错误 x"}, {"set_cookie", {"s=1"}}},
                 false,
                 "API请求返回错误状态: 服务器错误 x",
                 std::nullopt},
        Scripted{"status_500_gbk_body",
                 {{"status", 503}, {"body_hex", "c4e3bac3"}, {"ctype", "text/plain; charset=gbk"}},
                 false,
                 "API请求返回错误状态: 你好",
                 std::nullopt},
        Scripted{"html_after_usable_cookie",
                 {{"body", "<html>login</html>"}, {"set_cookie", {"sid=abc; path=/"}}},
                 false,
                 "解析API响应失败: error decoding response body",
                 "sid=abc; path=/"},
        Scripted{"msg_twice",
                 {{"body", R"({"msg":"登录成功","msg":"登录成功"})"}, {"set_cookie", {"sid=2"}}},
                 false,
                 "解析API响应失败: error decoding response body",
                 "sid=2"},
        Scripted{"msg_null",
                 {{"body", R"({"msg":null})"}},
                 false,
                 "解析API响应失败: error decoding response body",
                 std::nullopt},
        Scripted{"non_ascii_cookie",
                 {{"body", R"({"msg":"登录成功"})"}, {"set_cookie", {"sid=\xE4\xB8\xAD; path=/"}}},
                 true,
                 "用户 staff01 的表已创建",
                 std::nullopt},
        Scripted{"two_set_cookie_headers",
                 {{"body", R"({"msg":"登录成功","extra":[1,{"a":null}]})"},
                  {"set_cookie", {"first=1; path=/; HttpOnly", "second=2"}}},
                 true,
                 "用户 staff01 的表已创建",
                 "first=1; path=/; HttpOnly"},
        Scripted{"cookie_with_tab",
                 {{"body", R"(["登录成功"])"}, {"set_cookie", {"a=1;\tpath=/"}}},
                 true,
                 "用户 staff01 的表已创建",
                 "a=1;\tpath=/"},
        Scripted{"accepted_text_with_blank",
                 {{"body", R"({"msg":"登录成功 "})"}, {"set_cookie", {"c=3"}}},
                 true,
                 "登录成功 ",
                 "c=3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, PlatformUnreachable) {
    setenv("PLATFORM_HOST", "127.0.0.1:9", 1);  // nothing listens on the discard port
    std::string e = err("login", creds(USER, PASSWORD));
    EXPECT_EQ(e, "API请求失败: error sending request for url (https://127.0.0.1:9/user/ajax_login)");
    EXPECT_EQ(ok("get_cookie"), nullptr);
}

TEST_F(Login, DatabaseUnreachableAfterAcceptedLoginStillSetsTheUser) {
    setenv("DATABASE_URL", "postgres://vrktools:secret123@127.0.0.1:9/vrktools", 1);
    testing::internal::CaptureStderr();
    std::string e = err("login", creds(USER, PASSWORD));
    std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(e.starts_with("数据库连接失败: error connecting to server")) << e;
    EXPECT_EQ(e.find("secret123"), std::string::npos);
    EXPECT_EQ(stderr_text, "");
    EXPECT_EQ(app::copy(app::session_user_slot()), USER);
    EXPECT_TRUE(err("get_workorders", {{"range", "today"}}).starts_with("数据库连接失败: "));
}

TEST_F(Login, MalformedDatabaseUrls) {
    for (const char* url : {"postgres://vrktools:pw@:5432/vrktools", "not a url", "postgres://[::1/x", "",
                            "postgres://vrktools@127.0.0.1:9/vrktools", "postgres://127.0.0.1:9"}) {
        setenv("DATABASE_URL", url, 1);
        std::string e = err("login", creds(USER, PASSWORD));
        EXPECT_TRUE(e.starts_with("数据库连接失败: invalid co")) << url << " -> " << e;
    }
}

TEST_F(Login, ArgumentErrorSendsNothing) {
    std::string e = err("login", {{"username", USER}});
    EXPECT_NE(e.find("`password`"), std::string::npos) << e;
    EXPECT_NE(e.find("`login`"), std::string::npos) << e;
    EXPECT_TRUE(sim->log_for("/user/ajax_login").empty());
}

// Hostile and unusual user names each get a table of exactly their name, found again at the next login,
// and every statement works on it.
TEST_F(Login, UserNamesNameTheirOwnTables) {
    const std::vector<std::string> names = {
        "Staff\"Quote",
        "o'neil",
        "CamelCase",
        "trailing  ",
        "张三",
        "\"; DROP TABLE x; --",
        std::string(70, 'L'),
        std::string("长") + std::string(30, 'x') +
            "长长长长长长长长长长长",  // cut inside a character at 63 bytes
    };
    nlohmann::json accounts = nlohmann::json::array();
    for (const auto& n : names) {
        accounts.push_back({{"username", n}, {"password", "p"}});
    }
    sim->set_accounts(accounts);
    for (const auto& n : names) {
        EXPECT_EQ(ok("login", creds(n, "p"))["message"], "用户 " + n + " 的表已创建") << n;
        EXPECT_EQ(ok("login", creds(n, "p"))["message"], "用户 " + n + " 登录成功") << n;
        EXPECT_EQ(call("insert_workorder", {{"code", n}, {"n2n", "c"}, {"q", "q"}, {"a", ""}}).text, "null");
        nlohmann::json list = ok("get_workorders", {{"range", "today"}});
        ASSERT_EQ(list["total"], 1) << n;
        EXPECT_EQ(list["orders"][0]["gdid"], n);
    }
    auto tables = pg->superuser_query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
    EXPECT_EQ(tables.at(0).at(0), std::to_string(names.size()));
}

}  // namespace
