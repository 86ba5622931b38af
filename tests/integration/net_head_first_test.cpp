// Answers judged at their head: a body that stalls after the head holds up only the commands that read
// it, and every body has an upper bound. The simulator stalls a body after its head and half its bytes,
// or sends one without end, or one of 100 MB.
#include "update_fixture.hpp"

#include <app/session.hpp>
#include <net/client.hpp>
#include <pg_fixture/await.hpp>

#include <future>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Far longer than any command may take to answer here.
constexpr int STALL_MS = 60000;

// Two GETs of `url` on one client with a cookie store; the echo of the second.
base::Task<std::expected<net::Response, net::HttpError>> second_of_two(std::string url) {
    auto client = net::make_client(co_await asio::this_coro::executor, {.cookie_store = true, .cookies = {}});
    if (!client) {
        co_return std::unexpected(client.error());
    }
    auto first = co_await net::send(*client, net::get_request(url));
    if (!first) {
        co_return first;
    }
    co_return co_await net::send(*client, net::get_request(std::move(url)));
}

class HeadFirst : public update_test::UpdateTest {
protected:
    // The answer of a started command, which must come while a stalled body still stalls.
    shell::CallResult answered(std::future<shell::CallResult>& f) {
        if (f.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer while the body stalls";
            return f.get();
        }
        return f.get();
    }
    std::string stored_cookie() {
        shell::CallResult a = call("get_cookie");
        Json v = a.ok ? Json::parse(a.text) : Json();
        return v.is_string() ? v.get<std::string>() : "";
    }
    shell::CallResult create_ticket() {
        testing::internal::CaptureStdout();
        shell::CallResult a = call("create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}});
        testing::internal::GetCapturedStdout();
        return a;
    }
};

TEST_F(HeadFirst, LoginStoresTheCookieBeforeItsBodyArrives) {
    // The body stalls far longer than a busy machine takes to store the cookie from the head.
    sim->set_fault({{"path", "/user/ajax_login"}, {"stall_body_ms", 20000}});
    const std::string before = stored_cookie();  // the slots live as long as the process
    auto login = start("login", {{"username", USER}, {"password", PASSWORD}});
    std::string cookie = before;
    for (auto until = std::chrono::steady_clock::now() + 18s;
         cookie == before && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
        cookie = stored_cookie();
    }
    EXPECT_TRUE(cookie.starts_with("PHPSESSID=")) << cookie;
    EXPECT_NE(login.wait_for(0s), std::future_status::ready) << "the login did not wait for its body";
    shell::CallResult a = login.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "解析API响应失败: request or response body error for url (" +
                          sim->https_url("/user/ajax_login") + ")");
}

TEST_F(HeadFirst, ErrorStatusesFailWithoutReadingTheBody) {
    login_ok();
    for (int status : {404, 500}) {
        sim->set_fault({{"path", "/admin/dashboard"},
                        {"status", status},
                        {"body", std::string(4096, 'x')},
                        {"stall_body_ms", STALL_MS}});
        auto dashboard = start("get_dashboard_username", Json::object());
        shell::CallResult a = answered(dashboard);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, status == 404 ? "请求失败，状态码: 404 Not Found"
                                        : "请求失败，状态码: 500 Internal Server Error");

        sim->set_fault({{"path", "/edge/v1/chat/completions"},
                        {"status", status},
                        {"body", std::string(4096, 'x')},
                        {"stall_body_ms", STALL_MS}});
        testing::internal::CaptureStdout();
        auto ticket = start("create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}});
        bool in_time = ticket.wait_for(20s) == std::future_status::ready;
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(in_time) << "no answer while the body stalls";
        a = ticket.get();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text,
                  std::string(status == 404 ? "HTTP status client error (404 Not Found)"
                                            : "HTTP status server error (500 Internal Server Error)") +
                      " for url (" + sim->ai_endpoint_url() + ")");
        sim->clear_faults();
    }
}

TEST_F(HeadFirst, TicketGoesOnPastTheFormPagesHeads) {
    login_ok();
    // Both form pages stall; the list page, on the same path, comes third and is whole.
    sim->set_fault(
        {{"path", "/cinema/workorder"}, {"method", "GET"}, {"times", 2}, {"stall_body_ms", STALL_MS}});
    testing::internal::CaptureStdout();
    auto ticket = start("create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}});
    bool in_time = ticket.wait_for(20s) == std::future_status::ready;
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(in_time) << "no answer while the body stalls";
    shell::CallResult a = ticket.get();
    ASSERT_TRUE(a.ok) << a.text;
    Json orders = sim->state()["workorders"];
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Json::parse(a.text), orders[0]["id"]);
}

// Bodies past the bound end in the body error; the commands meanwhile answer, and nothing is marked.
TEST_F(HeadFirst, BodiesAreBounded) {
    login_ok();
    insert("GD1");
    struct Case {
        Json fault;
        std::string command;
        Json args;
        std::string text;
    };
    const std::string dashboard = sim->http_url("/admin/dashboard");
    const std::string update = sim->https_url(update_test::UPDATE_PATH);
    const std::string admin = sim->http_url("/admin/evrk/n2nip?n2nip=&cinemacode=") + CINEMA_A;
    const Case cases[] = {
        {{{"path", "/admin/dashboard"}, {"endless_body", true}},
         "get_dashboard_username",
         Json::object(),
         "读取响应失败: request or response body error for url (" + dashboard + ")"},
        {{{"path", "/admin/dashboard"}, {"body_size", 100'000'000}},
         "get_dashboard_username",
         Json::object(),
         "读取响应失败: request or response body error for url (" + dashboard + ")"},
        {{{"path", update_test::UPDATE_PATH}, {"endless_body", true}},
         "feedback_workorder",
         {{"gdid", "GD1"}},
         "远程反馈失败: request or response body error for url (" + update + ")"},
        {{{"path", update_test::UPDATE_PATH}, {"body_size", 100'000'000}},
         "close_workorder",
         {{"gdid", "GD1"}},
         "远程关闭失败: request or response body error for url (" + update + ")"},
        {{{"path", "/admin/evrk/n2nip"}, {"endless_body", true}},
         "create_ticket_command",
         {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}},
         "request or response body error for url (" + admin + ")"},
    };
    for (const auto& c : cases) {
        sim->set_fault(c.fault);
        testing::internal::CaptureStdout();
        auto big = start(c.command, c.args);
        // Other commands are answered while the body comes in.
        bool listed = call("get_workorders", {{"range", "today"}}).ok;
        std::string cookie = stored_cookie();
        bool in_time = big.wait_for(60s) == std::future_status::ready;
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(in_time) << c.fault.dump();
        shell::CallResult a = big.get();
        EXPECT_TRUE(listed);
        EXPECT_FALSE(cookie.empty());
        EXPECT_FALSE(a.ok) << c.fault.dump();
        EXPECT_EQ(a.text, c.text) << c.fault.dump();
        sim->clear_faults();
    }
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
}

// Just below the bound a body is read whole.
TEST_F(HeadFirst, ABodyAtTheBoundIsRead) {
    login_ok();
    sim->set_fault({{"path", update_test::UPDATE_PATH}, {"body_size", net::MAX_ANSWER_BODY}});
    insert("GD2");
    EXPECT_EQ(call("close_workorder", {{"gdid", "GD2"}}).text, "null");
    EXPECT_EQ(flags("GD2"), std::vector<std::string>{"0 1"});
}

// An answer's head is read up to the stated bounds, over http and https, and fails past them.
TEST_F(HeadFirst, HeadsAreBoundedAsStated) {
    login_ok();
    insert("GD3");
    const std::string dashboard = sim->http_url("/admin/dashboard");
    const std::string update = sim->https_url(update_test::UPDATE_PATH);
    const auto long_line = [](std::size_t bytes) {
        // "X-Long: " + value + CRLF
        return Json::array({Json::array({"X-Long", std::string(bytes - 10, 'x')})});
    };
    struct Case {
        Json fault;
        bool read;
    };
    const Case cases[] = {
        {{{"head_size", net::MAX_ANSWER_HEAD}}, true},
        {{{"head_size", net::MAX_ANSWER_HEAD + 1}}, false},
        {{{"headers", long_line(net::MAX_ANSWER_HEADER_LINE)}}, true},
        {{{"headers", long_line(net::MAX_ANSWER_HEADER_LINE + 1)}}, false},
    };
    for (const auto& c : cases) {
        Json fault = c.fault;
        fault["path"] = "/admin/dashboard";
        sim->set_fault(fault);
        shell::CallResult a = call("get_dashboard_username");
        if (c.read) {
            EXPECT_EQ(a.text, Json(DISPLAY_NAME).dump()) << fault.dump().substr(0, 80);
        } else {
            EXPECT_EQ(a.text, "请求失败: error sending request for url (" + dashboard + ")")
                << fault.dump().substr(0, 80);
        }
        fault["path"] = update_test::UPDATE_PATH;
        sim->clear_faults();
        sim->set_fault(fault);
        a = call("close_workorder", {{"gdid", "GD3"}});
        if (c.read) {
            EXPECT_EQ(a.text, "null") << fault.dump().substr(0, 80);
        } else {
            EXPECT_EQ(a.text, "远程关闭失败: error sending request for url (" + update + ")")
                << fault.dump().substr(0, 80);
        }
        sim->clear_faults();
    }
}

// One head with 12 000 distinct cookies (as many as fit): the client keeps the newest MAX_CALL_COOKIES of
// them and sends those with its next request.
TEST_F(HeadFirst, ManyCookiesInOneHeadKeepTheCap) {
    Json cookies = Json::array();
    for (int i = 0; i < 12'000; ++i) {
        cookies.push_back("c" + std::to_string(i) + "=" + std::to_string(i));
    }
    sim->set_fault({{"path", "/_test/echo"}, {"times", 1}, {"set_cookie", cookies}});
    auto echo = pg_fixture::await_on(*rt, second_of_two(sim->http_url("/_test/echo")));
    ASSERT_TRUE(echo) << echo.error().text();
    std::string expected;
    for (int i = 12'000 - static_cast<int>(net::MAX_CALL_COOKIES); i < 12'000; ++i) {
        expected += (expected.empty() ? "" : "; ") + ("c" + std::to_string(i) + "=" + std::to_string(i));
    }
    const Json body = Json::parse(echo->body);
    std::string sent;
    for (const auto& h : body["headers"]) {
        if (h[0] == "Cookie") {
            sent = h[1];
        }
    }
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_EQ(sent, expected);
}

// A login answer with 10 000 cookies (a head within the bound) logs in; its first one is the session's.
TEST_F(HeadFirst, ALoginWithManyCookies) {
    Json cookies = Json::array();
    for (int i = 0; i < 10'000; ++i) {
        cookies.push_back("c" + std::to_string(i) + "=1");
    }
    sim->set_fault({{"path", "/user/ajax_login"}, {"set_cookie", cookies}});
    login_ok();
    EXPECT_EQ(stored_cookie(), "c0=1");
}

}  // namespace
