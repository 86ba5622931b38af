// get_dashboard_username through the router against the simulated dashboard.
#include <app/session.hpp>
#include <app_fixture/app_fixture.hpp>

#include <gtest/gtest.h>

namespace {

using app_fixture::AppTest;
using Json = nlohmann::json;

// The command name every test in this file sends through the router, including both parameterized
// suites below.
constexpr const char* COMMAND = "get_dashboard_username";

// With no session cookie stored, the command must fail before any request goes out, so the
// simulator's request log stays empty.
TEST_F(AppTest, DashboardWithoutCookieFailsAndSendsNothing) {
    EXPECT_EQ(err(COMMAND), "未找到登录Cookie");
    EXPECT_TRUE(sim->log().empty());
}

// After a successful login, exactly one plain-http GET with no query string reaches
// /admin/dashboard.
TEST_F(AppTest, DashboardAnswersTheNameSentWithTheStoredCookieWholeAsOneHeader) {
    login_ok();
    EXPECT_EQ(ok(COMMAND), DISPLAY_NAME);
    Json cookie = ok("get_cookie");
    auto requests = sim->log_for("/admin/dashboard");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].scheme, "http");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "");
    // Attributes and all, exactly as the login answer gave it.
    EXPECT_EQ(requests[0].header("Cookie"), cookie.get<std::string>());
    // Without this check, the equality above would not show that attributes such as path and
    // HttpOnly are forwarded, because the cookie might not carry any.
    EXPECT_TRUE(cookie.get<std::string>().ends_with("; path=/; HttpOnly")) << cookie;
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    // No User-Agent header is sent at all, so header() yields std::nullopt rather than an empty
    // string.
    EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
    // Counting every Cookie entry catches a cookie split over several headers, which the single
    // header() lookup above would miss.
    int cookie_headers = 0;
    for (const auto& [name, value] : requests[0].headers) {
        cookie_headers += name == "Cookie";
    }
    EXPECT_EQ(cookie_headers, 1);
}

// Swapping in an unknown session id makes the dashboard redirect to /user/login. That page has no
// username span, so the command ends with the element-not-found error.
TEST_F(AppTest, DashboardOfAnEndedSessionRedirectsToTheLoginPage) {
    login_ok();
    app::replace(app::session_cookie_slot(), "PHPSESSID=stale; path=/");
    EXPECT_EQ(err(COMMAND), "未找到指定的元素");
    ASSERT_EQ(sim->log_for("/user/login").size(), 1u);  // the redirect was followed
}

// A stored cookie gets the command past the cookie check. PLATFORM_HOST is read at call time, so
// the transport error names the unreachable URL.
TEST_F(AppTest, DashboardOfAnUnreachablePlatform) {
    app::replace(app::session_cookie_slot(), "sid=1");
    setenv("PLATFORM_HOST", "127.0.0.1:9", 1);  // nothing listens on the discard port
    EXPECT_EQ(err(COMMAND), "请求失败: error sending request for url (http://127.0.0.1:9/admin/dashboard)");
}

// The name as the platform's own dashboard shows it (display_html is the span's content as HTML).
struct Shown {
    // The case label, used as the gtest parameter name and by PrintTo.
    const char* name;
    std::string display_html;
    // When true, the simulator serves the dashboard GBK-encoded, so the answer also tests decoding
    // back to UTF-8.
    bool gbk;
    // The expected result: the span's inner HTML verbatim, with whitespace, child tags and
    // entities untouched.
    std::string answer;
};

// Makes gtest print a failing parameter as its label instead of dumping the struct's bytes.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << s.name;
}

class DashboardShows : public AppTest, public ::testing::WithParamInterface<Shown> {};

// The account's display_html is installed before login, so the dashboard for this session renders
// it inside the username span.
TEST_P(DashboardShows, InnerHtmlOfTheFirstSpan) {
    const Shown& s = GetParam();
    sim->set_accounts(
        Json::array({{{"username", USER}, {"password", PASSWORD}, {"display_html", s.display_html}}}));
    sim->configure({{"gbk_dashboard", s.gbk}});
    login_ok();
    EXPECT_EQ(ok(COMMAND), s.answer);
}

// In these cases, blanks are not trimmed, child markup and entities come back as raw HTML rather
// than text, only the first username span is taken, and a GBK page is decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, DashboardShows,
    ::testing::Values(Shown{"blanks_kept", "  admin \n", false, "  admin \n"},
                      Shown{"child_markup", "<b class=\"n\">张三</b><br>", false,
                            "<b class=\"n\">张三</b><br>"},
                      Shown{"ampersand_escaped", "A&amp;B &lt;x&gt;&nbsp;", false, "A&amp;B &lt;x&gt;&nbsp;"},
                      Shown{"first_of_two", "first</span><span class=\"username\">second", false, "first"},
                      Shown{"gbk_page", "测试员 张三", true, "测试员 张三"}),
    [](const auto& info) { return std::string(info.param.name); });

// Dashboard answers replaced through the simulator's fault switch.
struct Faulted {
    const char* name;
    // The simulator fault description; the test adds the dashboard path to it.
    Json fault;
    // Whether the command is expected to succeed.
    bool ok;
    std::string expect;  // the answer, or the error text; {A} stands for the simulator's address
};

void PrintTo(const Faulted& f, std::ostream* os) {
    *os << f.name;
}

class DashboardFaults : public AppTest, public ::testing::WithParamInterface<Faulted> {};

// The stored cookie lets the command go straight to the request without logging in, and the fault
// replaces only the /admin/dashboard answer.
TEST_P(DashboardFaults, Answers) {
    const Faulted& f = GetParam();
    app::replace(app::session_cookie_slot(), "sid=abc");
    Json fault = f.fault;
    fault["path"] = "/admin/dashboard";
    sim->set_fault(fault);
    shell::CallResult a = call(COMMAND);
    EXPECT_EQ(a.ok, f.ok) << a.text;
    std::string expect = f.expect;
    if (auto at = expect.find("{A}"); at != std::string::npos) {
        expect.replace(at, 3, sim->address);
    }
    // A success result is JSON text holding a string, so it is parsed before the comparison; an
    // error is compared as raw text.
    EXPECT_EQ(a.ok ? Json::parse(a.text).get<std::string>() : a.text, expect);
}

// "<span class=username>" + UTF-8 "中文" + "</span>"
const std::string UTF8_SPAN_HEX = "3c7370616e20636c6173733d757365726e616d653ee4b8ade696873c2f7370616e3e";

// Non-2xx statuses fail with the code and its standard reason phrase, and an unknown code gets a
// placeholder phrase. A 204 passes the status check, but its empty body has no span. Other cases
// cover the charset taken from Content-Type, the fallback to UTF-8, a BOM overriding the header,
// and malformed bytes replaced by U+FFFD. Class matching is by whole token and case-sensitive, and
// a truncated body or a redirect loop gives a read or request error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DashboardFaults,
    ::testing::Values(
        Faulted{"not_found",
                {{"status", 404}, {"body", "<span class=username>x</span>"}},
                false,
                "请求失败，状态码: 404 Not Found"},
        // The standard phrase, not the answer's own.
        Faulted{"server_error_own_phrase",
                {{"status", 500}, {"reason", "Oops"}, {"body", ""}},
                false,
                "请求失败，状态码: 500 Internal Server Error"},
        Faulted{"unknown_code",
                {{"status", 599}, {"body", ""}},
                false,
                "请求失败，状态码: 599 <unknown status code>"},
        Faulted{"not_modified", {{"status", 304}, {"body", ""}}, false, "请求失败，状态码: 304 Not Modified"},
        Faulted{"no_content_without_span", {{"status", 204}, {"body", ""}}, false, "未找到指定的元素"},
        Faulted{"gbk_by_charset",
                {{"body_hex", "3c7370616e20636c6173733d757365726e616d653ec4e3bac33c2f7370616e3e"},
                 {"ctype", "text/html; charset=GBK"}},
                true,
                "你好"},
        Faulted{"no_charset_is_utf8", {{"body_hex", UTF8_SPAN_HEX}, {"ctype", "text/html"}}, true, "中文"},
        Faulted{"unknown_label_is_utf8",
                {{"body_hex", UTF8_SPAN_HEX}, {"ctype", "text/html; charset=x-nope"}},
                true,
                "中文"},
        Faulted{"bom_wins_over_charset",
                {{"body_hex", "efbbbf" + UTF8_SPAN_HEX}, {"ctype", "text/html; charset=gbk"}},
                true,
                "中文"},
        Faulted{"malformed_bytes_replaced",
                {{"body_hex", "3c7370616e20636c6173733d757365726e616d653e41ff3c2f7370616e3e"}},
                true,
                "A\xEF\xBF\xBD"},
        Faulted{"class_among_others_nested",
                {{"body",
                  "<div><span class=\"x username y\"><i>n</i></span></div><span class=username>z</span>"}},
                true,
                "<i>n</i>"},
        Faulted{"class_case_matters", {{"body", "<span class=UserName>a</span>"}}, false, "未找到指定的元素"},
        Faulted{"body_cut_short",
                {{"body", std::string(4000, 'x')}, {"cut_body", true}},
                false,
                "读取响应失败: request or response body error for url (http://{A}/admin/dashboard)"},
        Faulted{"redirect_loop",
                {{"redirect_loop", true}},
                false,
                "请求失败: error following redirect for url (http://{A}/admin/dashboard)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
