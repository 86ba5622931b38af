// The request's own Cookie header on a redirect goes on to the same host and port, also from http to
// https, never from https to plain http, and to no other host or port; Authorization only to the same
// origin. The simulator serves both schemes on one port; the others (their own test CA, so http only) sit
// on another port of its address and on another address.
#include "update_fixture.hpp"

#include <app/session.hpp>
#include <net/client.hpp>
#include <net/form.hpp>
#include <pg_fixture/await.hpp>

namespace {

using Json = nlohmann::json;

base::Task<std::expected<net::Response, net::HttpError>> get_with_secrets(std::string url) {
    auto client = net::make_client(co_await asio::this_coro::executor);
    if (!client) {
        co_return std::unexpected(client.error());
    }
    auto request = net::get_request(std::move(url));
    net::add_header(request, "Cookie", "sid=abc; path=/");
    net::add_bearer(request, "secret-key");
    co_return co_await net::send(*client, std::move(request));
}

class RedirectCookie : public update_test::UpdateTest {
protected:
    sim_fixture::StartOptions start_options() const override { return {.port = 18443}; }

    // "/_test/redirect" on `from` (an address of some simulator) with a 302 to `to`.
    static std::string redirect(std::string from, std::string_view to) {
        return from + "/_test/redirect?status=302&to=" + net::form_urlencode_component(to);
    }
};

TEST_F(RedirectCookie, TheRequestsOwnCookieOnAHop) {
    auto other_port = sim_fixture::start_simulator({.port = 18444, .address = sim->address});
    ASSERT_TRUE(other_port) << other_port.error();
    auto other_host = sim_fixture::start_simulator({.port = 18443});
    ASSERT_TRUE(other_host) << other_host.error();
    struct Case {
        std::string from;
        std::string to;
        bool cookie;
        bool authorization;
    };
    const Case cases[] = {
        {sim->http_url(), sim->https_url("/_test/echo"), true, false},
        {sim->http_url(), sim->http_url("/_test/echo"), true, true},
        {sim->https_url(), sim->https_url("/_test/echo"), true, true},
        {sim->https_url(), sim->http_url("/_test/echo"), false, false},
        {sim->http_url(), (*other_port)->http_url("/_test/echo"), false, false},
        {sim->http_url(), (*other_host)->http_url("/_test/echo"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        auto answer = pg_fixture::await_on(*rt, get_with_secrets(redirect(c.from, c.to)));
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(answer->url, c.to);
        std::optional<std::string> cookie;
        std::optional<std::string> authorization;
        const Json echo = Json::parse(answer->body);
        for (const auto& h : echo["headers"]) {
            if (h[0] == "Cookie") {
                cookie = h[1];
            }
            if (h[0] == "Authorization") {
                authorization = h[1];
            }
        }
        EXPECT_EQ(cookie, c.cookie ? std::optional<std::string>("sid=abc; path=/") : std::nullopt);
        EXPECT_EQ(authorization.has_value(), c.authorization);
    }
}

// The dashboard's cookie string follows a 302 from http to https on the platform's own host and port, and
// the page there is the user's.
TEST_F(RedirectCookie, DashboardKeepsItsCookieToHttpsOnTheSamePort) {
    login_ok();
    const std::string cookie = app::copy(app::session_cookie_slot()).value_or("");
    ASSERT_FALSE(cookie.empty());
    sim->set_fault(
        {{"path", "/admin/dashboard"},
         {"times", 1},
         {"status", 302},
         {"body", ""},
         {"headers", Json::array({Json::array({"Location", sim->https_url("/admin/dashboard")})})}});
    sim->clear_log();
    EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME);
    auto log = sim->log_for("/admin/dashboard");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].scheme, "http");
    EXPECT_EQ(log[0].header("Cookie"), cookie);
    EXPECT_EQ(log[1].scheme, "https");
    EXPECT_EQ(log[1].port, 18443);
    EXPECT_EQ(log[1].header("Cookie"), cookie);
}

}  // namespace
