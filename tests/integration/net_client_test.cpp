// The HTTP client against the platform simulator over real http and https on loopback.
#include <net/client.hpp>

#include <base/runtime.hpp>
#include <sim_fixture/simulator.hpp>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <asio/buffers_iterator.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Result = std::expected<net::Response, net::HttpError>;

// Percent-encodes one value so that a whole URL or cookie text can travel as a single query
// parameter to the simulator.
std::string enc(std::string_view s) {
    return net::form_urlencode_component(s);
}

// Turns on the client's cookie store, so Set-Cookie headers from answers are kept and sent on
// later requests and hops of the same client.
net::ClientOptions with_store() {
    net::ClientOptions o;
    o.cookie_store = true;
    return o;
}

// Preloads the given cookies without turning on the store, so answers cannot add to them.
net::ClientOptions with_cookies(std::vector<net::SessionCookie> cookies) {
    net::ClientOptions o;
    o.cookies = std::move(cookies);
    return o;
}

// Coroutines take what they use as parameters: a lambda's captures would die with the lambda object.
base::Task<> run_requests(std::vector<net::Request> requests, net::ClientOptions options,
                          std::promise<std::vector<Result>>* done) {
    // Requests are sent one after another on a single client, so later ones see any cookies that
    // earlier ones stored. If the client cannot be made, its error is the only result.
    std::vector<Result> out;
    auto client = net::make_client(co_await asio::this_coro::executor, std::move(options));
    if (!client) {
        out.push_back(std::unexpected(client.error()));
    } else {
        for (auto& r : requests) {
            out.push_back(co_await net::send(*client, std::move(r)));
        }
    }
    // The promise is set once, after every send. The caller blocks on its future, so the promise
    // outlives the coroutine's use of it.
    done->set_value(std::move(out));
}

// Shared by coroutines running on the runtime's two threads. The counters are atomic and failures
// is guarded by lock. left must hold the task count before any task is spawned, so that all is set
// exactly once.
struct Tally {
    std::atomic<int> ok{0};
    std::atomic<int> left{0};
    std::mutex lock;
    std::vector<std::string> failures;
    std::promise<void> all;

    void count(const Result& r, std::string_view expected_query) {
        // A success needs status 200 and the echoed query equal to the one sent, so an answer
        // delivered to the wrong request counts as a failure.
        if (r && r->status == 200 && nlohmann::json::parse(r->body)["query"] == expected_query) {
            ++ok;
        } else {
            std::lock_guard g(lock);
            // Records the status and body of a wrong answer, or the error text of a failed send.
            failures.push_back(r ? std::to_string(r->status) + " " + r->body : r.error().text());
        }
    }
    void one_done() {
        // Pre-decrement means only the call that takes left from 1 to 0 sets the promise. A second
        // set_value on the same promise would throw.
        if (--left == 0) {
            all.set_value();
        }
    }
};

// One client's requests, one after another, alternating http and https.
base::Task<> client_run(const sim_fixture::Simulator* sim, int i, int requests, Tally* tally) {
    // Each client gets its own cookie store.
    auto client = net::make_client(co_await asio::this_coro::executor, with_store());
    // If make_client fails, no request is counted, so ok ends short of the expected total.
    for (int k = 0; client && k < requests; ++k) {
        std::string q = "n=" + std::to_string(i);
        // The scheme alternates per request, and neighbouring clients start on different schemes.
        // For example, i=3 gives https at k=0 and http at k=1.
        auto url = (i + k) % 2 ? sim->https_url("/_test/echo?" + q) : sim->http_url("/_test/echo?" + q);
        tally->count(co_await net::send(*client, net::get_request(url)), q);
    }
    tally->one_done();
}

// Counts a success only when the echo lists the preloaded cookie as the header pair
// ["Cookie","s=1"]. Every send, whether or not it succeeds, still calls one_done.
base::Task<> shared_send(net::Client* client, std::string url, Tally* tally) {
    auto r = co_await net::send(*client, net::get_request(url));
    if (r && r->body.find("[\"Cookie\",\"s=1\"]") != std::string::npos) {
        ++tally->ok;
    }
    tally->one_done();
}

class NetClient : public sim_fixture::SimTest {
protected:
    // Two worker threads run every coroutine spawned by these tests.
    base::Runtime rt{2};

    void SetUp() override {
        // Proxy variables are cleared first because the client honours http_proxy (see
        // ProxyFromTheEnvironment), which would send requests away from the simulator.
        sim_fixture::clear_proxy_environment();
        SimTest::SetUp();
    }

    // Runs the requests one after another on one client.
    std::vector<Result> fetch_all(std::vector<net::Request> requests, net::ClientOptions options = {}) {
        // Blocks the test thread on the future until the coroutine running on rt has finished
        // every request.
        std::promise<std::vector<Result>> done;
        auto fut = done.get_future();
        base::spawn(base::executor_of(rt), run_requests(std::move(requests), std::move(options), &done));
        return fut.get();
    }

    Result fetch(net::Request request, net::ClientOptions options = {}) {
        // front() is only reached after at least one result exists, because one request yields one
        // answer or the single client-creation error.
        return fetch_all({std::move(request)}, std::move(options)).front();
    }

    // /_test/redirect answering `status` with `to` as its Location.
    std::string redirect_url(bool https, int status, std::string_view to, std::string_view cookie = "") {
        // The target is encoded as one parameter, so its own '?', '&' and '/' do not split the
        // simulator's query. For example, "/_test/echo?rel=1" survives whole.
        std::string q = "/_test/redirect?status=" + std::to_string(status) + "&to=" + enc(to);
        if (!cookie.empty()) {
            q += "&cookie=" + enc(cookie);
        }
        return https ? sim->https_url(q) : sim->http_url(q);
    }
};

// Records a failure instead of aborting the test. On an error it returns a null JSON value, so the
// checks that follow fail instead of crashing.
nlohmann::json echo_of(const Result& r) {
    EXPECT_TRUE(r) << r.error().text();
    if (!r) {
        return {};
    }
    EXPECT_EQ(r->status, 200);
    return nlohmann::json::parse(r->body);
}

// The echo lists headers as [name, value] pairs. Names are matched case-insensitively, after an
// equal-length check, and the first match wins. nullopt means the header was not sent at all,
// which differs from an empty value such as X-Empty.
std::optional<std::string> header_of(const nlohmann::json& echo, std::string_view name) {
    for (const auto& h : echo["headers"]) {
        std::string n = h[0];
        if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), n.size()) == 0) {
            return h[1].get<std::string>();
        }
    }
    return std::nullopt;
}

TEST_F(NetClient, SendsOnlyTheDefaultHeadersAndTheCallersOwn) {
    auto get = echo_of(fetch(net::get_request(sim->http_url("/_test/echo?a=1"))));
    EXPECT_EQ(get["method"], "GET");
    EXPECT_EQ(get["query"], "a=1");
    EXPECT_EQ(header_of(get, "Accept"), "*/*");
    EXPECT_FALSE(header_of(get, "User-Agent"));
    EXPECT_FALSE(header_of(get, "Cookie"));
    EXPECT_FALSE(header_of(get, "Referer"));
    EXPECT_FALSE(header_of(get, "Accept-Encoding"));

    auto form = echo_of(fetch(
        net::form_request(sim->https_url("/_test/echo"), {{"message", "a b&c"}, {"input_file[]", ""}})));
    EXPECT_EQ(form["method"], "POST");
    // A space becomes '+', while '&' and the brackets are percent-encoded. The empty field is
    // still sent as "name=".
    EXPECT_EQ(form["body"], "message=a+b%26c&input_file%5B%5D=");
    EXPECT_EQ(header_of(form, "Content-Type"), "application/x-www-form-urlencoded");

    // A body over 1 MiB still goes without "Expect: 100-continue".
    std::string big = "{\"x\":\"" + std::string(1100000, 'y') + "\"}";
    auto json_req = net::json_request(sim->https_url("/_test/echo"), big);
    net::add_bearer(json_req, "k-123");
    // A header with an empty value must arrive as an empty header rather than be dropped.
    net::add_header(json_req, "X-Empty", "");
    auto json = echo_of(fetch(std::move(json_req)));
    EXPECT_EQ(json["body"], big);
    EXPECT_EQ(header_of(json, "Content-Type"), "application/json");
    EXPECT_EQ(header_of(json, "Authorization"), "Bearer k-123");
    EXPECT_EQ(header_of(json, "X-Empty"), "");
    EXPECT_FALSE(header_of(json, "Expect"));

    // A POST without a Content-Type of the caller's gets none invented.
    net::Request raw;
    // A hand-built request with a body but no Content-Type.
    raw.method = net::Method::post;
    raw.url = sim->http_url("/_test/echo");
    raw.body = "plain";
    auto r = echo_of(fetch(std::move(raw)));
    EXPECT_EQ(r["body"], "plain");
    EXPECT_FALSE(header_of(r, "Content-Type"));
}

TEST_F(NetClient, RedirectsChangeMethodByStatus) {
    struct Case {
        int status;
        bool stays_post;
    };
    // Statuses 301, 302 and 303 turn the POST into a GET and drop the body and Content-Type, while
    // 307 and 308 resend them. X-Kept survives in every case.
    const Case cases[] = {{301, false}, {302, false}, {303, false}, {307, true}, {308, true}};
    for (const auto& c : cases) {
        auto req =
            net::form_request(redirect_url(false, c.status, sim->http_url("/_test/echo")), {{"k", "v"}});
        net::add_header(req, "X-Kept", "1");
        auto r = fetch(std::move(req));
        auto echo = echo_of(r);
        SCOPED_TRACE(c.status);
        EXPECT_EQ(echo["method"], c.stays_post ? "POST" : "GET");
        EXPECT_EQ(echo["body"], c.stays_post ? "k=v" : "");
        EXPECT_EQ(header_of(echo, "Content-Type").has_value(), c.stays_post);
        EXPECT_EQ(header_of(echo, "X-Kept"), "1");
        // url on the answer is the final address after the redirect, not the one requested.
        EXPECT_EQ(r->url, sim->http_url("/_test/echo"));
    }
    // A relative Location resolves against the address that gave it.
    auto relative = fetch(net::get_request(redirect_url(true, 302, "/_test/echo?rel=1")));
    ASSERT_TRUE(relative) << relative.error().text();
    EXPECT_EQ(relative->url, sim->https_url("/_test/echo?rel=1"));
    EXPECT_EQ(echo_of(relative)["query"], "rel=1");

    // 303 turns a GET into a GET as well, and the chain's last answer is the one returned.
    auto r = fetch(net::get_request(redirect_url(true, 303, sim->https_url("/_test/respond?status=404"))));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

TEST_F(NetClient, RefererIsThePreviousAddressWithoutSecrets) {
    const std::string to_http = sim->http_url("/_test/echo");
    const std::string to_https = sim->https_url("/_test/echo");

    // User, password and fragment never reach the Referer.
    std::string from = redirect_url(false, 302, to_http);
    std::string with_secrets = "http://user:pw@" + from.substr(7) + "#frag";
    auto echo = echo_of(fetch(net::get_request(with_secrets)));
    // The Referer equals the plain redirect address, with the user, password and fragment removed.
    EXPECT_EQ(header_of(echo, "Referer"), from);

    // http to https carries it; https to http does not.
    EXPECT_EQ(header_of(echo_of(fetch(net::get_request(redirect_url(false, 302, to_https)))), "Referer"),
              redirect_url(false, 302, to_https));
    EXPECT_FALSE(header_of(echo_of(fetch(net::get_request(redirect_url(true, 302, to_http)))), "Referer"));
    EXPECT_EQ(header_of(echo_of(fetch(net::get_request(redirect_url(true, 307, to_https)))), "Referer"),
              redirect_url(true, 307, to_https));
}

TEST_F(NetClient, TenRedirectsAreFollowedTheEleventhFails) {
    std::string url = sim->http_url("/_test/echo");
    // Each pass wraps the previous URL in one more hop, with even i over http and odd i over
    // https. Ten hops end at the echo.
    for (int i = 0; i < 10; ++i) {
        url = redirect_url(i % 2 == 1, 302, url);
    }
    auto ten = fetch(net::get_request(url));
    ASSERT_TRUE(ten) << ten.error().text();
    EXPECT_EQ(ten->status, 200);

    // The /loop fault keeps redirecting. The first request plus ten followed hops gives 11 hits
    // before the client stops with the redirect error.
    sim->set_fault({{"path", "/loop"}, {"redirect_loop", true}});
    auto loop = fetch(net::get_request(sim->http_url("/loop?x=1")));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().text(), "error following redirect for url (" + sim->http_url("/loop?x=1") + ")");
    EXPECT_EQ(sim->log_for("/loop").size(), 11u);

    // A Location the client must not follow.
    auto ftp = fetch(net::get_request(redirect_url(false, 302, "ftp://" + sim->address + "/x")));
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().stage, net::Stage::redirect);
    // Without a Location, a 3xx is an ordinary answer.
    auto bare = fetch(net::get_request(sim->http_url("/_test/redirect?status=302")));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 302);
}

TEST_F(NetClient, CookiesFromAnswersStayWithTheClient) {
    const std::string echo = sim->http_url("/_test/echo");
    // The first request's redirect answer sets sid, and the cookie is sent on the https hop that
    // follows. The second request is a new send on the same client, and it carries the cookie too.
    auto results = fetch_all(
        {
            net::get_request(redirect_url(false, 302, sim->https_url("/_test/echo"), "sid=abc; Path=/")),
            net::get_request(echo),
        },
        with_store());
    ASSERT_EQ(results.size(), 2u);
    // Stored from the redirect answer, sent on the next hop (over https) and on the next request.
    EXPECT_EQ(header_of(echo_of(results[0]), "Cookie"), "sid=abc");
    EXPECT_EQ(header_of(echo_of(results[1]), "Cookie"), "sid=abc");

    // A later client starts empty; a client without a store keeps nothing.
    EXPECT_FALSE(header_of(echo_of(fetch(net::get_request(echo), with_store())), "Cookie"));
    // Without with_store, the Set-Cookie on the redirect answer reaches neither the next hop nor
    // the next request.
    auto no_store =
        fetch_all({net::get_request(redirect_url(false, 302, echo, "sid=abc")), net::get_request(echo)});
    EXPECT_FALSE(header_of(echo_of(no_store[0]), "Cookie"));
    EXPECT_FALSE(header_of(echo_of(no_store[1]), "Cookie"));

    // An expired Set-Cookie removes its namesake.
    auto removed = fetch_all(
        {net::get_request(sim->http_url("/_test/respond?set_cookie=" + enc("sid=x; Path=/; Max-Age=0"))),
         net::get_request(echo)},
        with_cookies({{sim->address, "sid", "abc"}}));
    EXPECT_FALSE(header_of(echo_of(removed[1]), "Cookie"));
}

TEST_F(NetClient, PreloadedCookiesAreHostOnly) {
    // A second simulator, used as a different origin.
    auto other = sim_fixture::start_simulator();
    ASSERT_TRUE(other) << other.error();
    // Preloaded values with spaces, commas, a tab, an empty value and a prefixed name must all be
    // sent verbatim. They go only to the preloaded host: over http and over https on another port,
    // but never to the other simulator.
    auto options = with_cookies({{sim->address, "sid", "abc"},
                                 {sim->address, "path", "/"},
                                 {sim->address, "empty", ""},
                                 {sim->address, "expires", "Wed, 21 Oct 2026 07:28:00 GMT"},
                                 {sim->address, "tab", "a\tb"},
                                 {sim->address, "__Secure-x", "1"}});
    auto results = fetch_all(
        {net::get_request(sim->http_url("/_test/echo")), net::get_request(sim->https_url("/_test/echo")),
         net::get_request((*other)->http_url("/_test/echo")),
         net::get_request(redirect_url(false, 302, (*other)->http_url("/_test/echo")))},
        options);
    for (int i : {0, 1}) {
        auto cookie = header_of(echo_of(results[i]), "Cookie");
        ASSERT_TRUE(cookie);
        EXPECT_NE(cookie->find("sid=abc"), std::string::npos) << *cookie;
        EXPECT_NE(cookie->find("path=/"), std::string::npos) << *cookie;
        EXPECT_NE(cookie->find("empty="), std::string::npos) << *cookie;
        EXPECT_NE(cookie->find("expires=Wed, 21 Oct 2026 07:28:00 GMT"), std::string::npos) << *cookie;
        EXPECT_NE(cookie->find("tab=a\tb"), std::string::npos) << *cookie;
        EXPECT_NE(cookie->find("__Secure-x=1"), std::string::npos) << *cookie;
    }
    // Both the direct request and the redirect to the other simulator reach it without a Cookie
    // header.
    EXPECT_FALSE(header_of(echo_of(results[2]), "Cookie"));
    EXPECT_FALSE(header_of(echo_of(results[3]), "Cookie"));
}

TEST_F(NetClient, OwnCookieHeaderOnlyOnSameHostAndPortHops) {
    auto other = sim_fixture::start_simulator();
    ASSERT_TRUE(other) << other.error();
    struct Case {
        std::string to;
        bool kept;
    };
    // Only a hop to the same scheme, host and port keeps the caller's own Cookie and Authorization
    // headers.
    const Case cases[] = {
        {sim->http_url("/_test/echo"), true},
        {sim->https_url("/_test/echo"), false},  // another port
        {(*other)->http_url("/_test/echo"), false},
    };
    for (const auto& c : cases) {
        auto req = net::get_request(redirect_url(false, 302, c.to));
        net::add_header(req, "Cookie", "sid=abc; path=/");
        net::add_bearer(req, "secret-key");
        auto echo = echo_of(fetch(std::move(req)));
        SCOPED_TRACE(c.to);
        EXPECT_EQ(header_of(echo, "Cookie").has_value(), c.kept);
        EXPECT_EQ(header_of(echo, "Authorization").has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(header_of(echo, "Cookie"), "sid=abc; path=/");
        }
    }
}

TEST_F(NetClient, AnswersOfAnyStatusCarryTheirBodyAndHead) {
    auto r =
        fetch(net::get_request(sim->http_url("/_test/respond?status=500&body_hex=78&ctype=text%2Fplain")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // reason is the phrase from the server's status line.
    EXPECT_EQ(r->reason, "Internal Server Error");
    EXPECT_EQ(*net::text_utf8_lossy(*r), "x");
    // status_error names the class from the status (server error for 5xx), then the status, the
    // reason and the final url.
    EXPECT_EQ(net::status_error(*r).text(),
              "HTTP status server error (500 Internal Server Error) for url (" + r->url + ")");

    // The custom reason arrives decoded from "Go+Away", and status_error uses it as sent.
    auto own = fetch(net::get_request(sim->https_url("/_test/respond?status=401&reason=Go+Away")));
    ASSERT_TRUE(own);
    EXPECT_EQ(net::status_error(*own).text(), "HTTP status client error (401 Go Away) for url (" +
                                                  sim->https_url("/_test/respond?status=401&reason=Go+Away") +
                                                  ")");
    auto unknown = fetch(net::get_request(sim->http_url("/_test/respond?status=599")));
    ASSERT_TRUE(unknown);
    // 599 has no standard phrase, so status_error puts a fixed placeholder in its place.
    EXPECT_EQ(net::status_error(*unknown).reason, "<unknown status code>");

    // Both Set-Cookie headers in order; GBK text by the charset.
    auto gbk = fetch(net::get_request(sim->http_url("/_test/respond?ctype=" + enc("text/html; charset=gbk") +
                                                    "&body_hex=c4e3bac3&set_cookie=a%3D1&set_cookie=b%3D2")));
    ASSERT_TRUE(gbk);
    // first_header returns the first of several headers with the same name.
    EXPECT_EQ(net::first_header(*gbk, "Set-Cookie"), "a=1");
    // text_by_charset decodes using the charset in Content-Type, while text_utf8_lossy ignores the
    // charset and puts U+FFFD in place of each invalid sequence.
    EXPECT_EQ(*net::text_by_charset(*gbk), "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(*net::text_utf8_lossy(*gbk), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // C4 | E3 BA | C3
}

TEST_F(NetClient, FailuresBeforeAndAfterTheHead) {
    // Nothing listens on port 1, so the connection is refused and the error belongs to the sending
    // step.
    auto refused = fetch(net::get_request("http://127.0.0.1:1/x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "error sending request for url (http://127.0.0.1:1/x)");

    // A reset before any head arrives gives the same sending error as a refused connection.
    sim->set_fault({{"path", "/_test/echo"}, {"reset_before_head", true}});
    auto reset = fetch(net::get_request(sim->https_url("/_test/echo")));
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().text(), "error sending request for url (" + sim->https_url("/_test/echo") + ")");
    // Faults are cleared so that the reset does not touch the later requests to /_test/echo.
    sim->clear_faults();

    // The body is cut short after a complete head. The request still succeeds with status 200 and
    // body_error set, and the error shows up only when the text is read.
    sim->set_fault({{"path", "/cut"}, {"body", std::string(4000, 'b')}, {"cut_body", true}});
    auto cut = fetch(net::get_request(sim->http_url("/cut")));
    ASSERT_TRUE(cut) << cut.error().text();
    EXPECT_EQ(cut->status, 200);
    ASSERT_TRUE(cut->body_error);
    EXPECT_EQ(net::text_by_charset(*cut).error().text(),
              "request or response body error for url (" + sim->http_url("/cut") + ")");

    // Bad addresses and header texts fail before anything goes out.
    sim->clear_log();
    for (std::string bad :
         {"ftp://" + sim->address + "/x", std::string("no address"), std::string("http://")}) {
        auto r = fetch(net::get_request(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().stage, net::Stage::builder) << bad;
    }
    auto injected = net::get_request(sim->http_url("/_test/echo"));
    // A header value containing CR LF is refused before anything is sent.
    net::add_header(injected, "Cookie", "a=1\r\nX-Evil: 1");
    ASSERT_FALSE(fetch(std::move(injected)));
    EXPECT_TRUE(sim->log().empty());
}

TEST_F(NetClient, TlsNeedsTrustedCertificates) {
    ASSERT_TRUE(fetch(net::get_request(sim->https_url("/_test/echo"))));
    // A CA file that does not hold the simulator's CA.
    auto other = sim_fixture::start_simulator();
    ASSERT_TRUE(other) << other.error();
    // With the other simulator's CA as the only trusted file, verification fails. export_env
    // restores this simulator's settings before the asserts, so a failing ASSERT cannot leave the
    // wrong CA behind.
    setenv("SSL_CERT_FILE", (*other)->ca_file.c_str(), 1);
    auto r = fetch(net::get_request(sim->https_url("/_test/echo")));
    sim->export_env();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "error sending request for url (" + sim->https_url("/_test/echo") + ")");
}

TEST_F(NetClient, ManyRequestsAtOnceOnTwoThreads) {
    // 100 coroutines of 3 requests each run on two threads, and left is set before any coroutine
    // is spawned.
    constexpr int CLIENTS = 100;
    constexpr int PER_CLIENT = 3;
    auto ex = base::executor_of(rt);
    Tally many;
    many.left = CLIENTS;
    for (int i = 0; i < CLIENTS; ++i) {
        base::spawn(ex, client_run(sim.get(), i, PER_CLIENT, &many));
    }
    many.all.get_future().wait();
    EXPECT_EQ(many.ok.load(), CLIENTS * PER_CLIENT) << (many.failures.empty() ? "" : many.failures.front());

    // Several sends at once on one client share its connections and cookie store.
    constexpr int SENDS = 10;
    // The client lives in the test's scope, and the test waits on shared.all before leaving it, so
    // the client outlives every send.
    auto client = net::make_client(ex, with_cookies({{sim->address, "s", "1"}}));
    ASSERT_TRUE(client);
    Tally shared;
    shared.left = SENDS;
    for (int i = 0; i < SENDS; ++i) {
        base::spawn(ex, shared_send(&*client, sim->http_url("/_test/echo"), &shared));
    }
    shared.all.get_future().wait();
    EXPECT_EQ(shared.ok.load(), SENDS) << (shared.failures.empty() ? "" : shared.failures.front());
}

// A name other than "localhost" that the hosts file maps to 127.0.0.1, so curl's resolver thread runs
// without any query leaving the machine.
std::optional<std::string> hosts_file_loopback_name() {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line);
        std::string address, name;
        words >> address;
        if (address != "127.0.0.1") {
            continue;
        }
        while (words >> name) {
            if (name.starts_with("#")) {
                break;
            }
            if (name != "localhost" && name.find('.') == std::string::npos) {
                return name;
            }
        }
    }
    return std::nullopt;
}

// A plain server on 127.0.0.1 answering "ok" and closing each connection.
struct TinyServer {
    asio::io_context io;
    // Binding to port 0 lets the system choose a free port, which port() then reports.
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::thread thread;
    std::vector<std::string> heads;  // each request's head as received

    explicit TinyServer(int count) {
        // Serves exactly count connections one at a time and then ends. join and the destructor
        // wait for that, so a test that makes fewer connections blocks there.
        thread = std::thread([this, count] {
            for (int i = 0; i < count; ++i) {
                asio::ip::tcp::socket s(io);
                acceptor.accept(s);
                asio::streambuf buf;
                std::error_code ec;
                // The error_code overloads keep a client that closes early from throwing inside
                // the thread.
                auto n = asio::read_until(s, buf, "\r\n\r\n", ec);
                // n counts the bytes up to and including the blank line, so any body bytes already
                // buffered are left out. heads is written here without a lock and may only be read
                // after join.
                heads.emplace_back(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
                asio::write(s,
                            asio::buffer(std::string_view(
                                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")),
                            ec);
            }
        });
    }
    ~TinyServer() { join(); }
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    unsigned short port() const { return acceptor.local_endpoint().port(); }
};

TEST_F(NetClient, HostNamesGoThroughTheResolver) {
    auto name = hosts_file_loopback_name();
    if (!name) {
        GTEST_SKIP() << "no name for 127.0.0.1 in the hosts file";
    }
    constexpr int N = 6;
    TinyServer server(N);
    std::string url = "http://" + *name + ":" + std::to_string(server.port()) + "/x";
    // Two clients of three requests each: every request opens a new connection after a fresh lookup.
    for (int c = 0; c < 2; ++c) {
        auto results = fetch_all({net::get_request(url), net::get_request(url), net::get_request(url)});
        for (const auto& r : results) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->body, "ok");
        }
    }
}

TEST_F(NetClient, ProxyFromTheEnvironment) {
    TinyServer proxy(1);
    // http_proxy is unset straight after the request so that later tests do not go through the
    // proxy.
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    auto r = fetch(net::get_request(sim->http_url("/_test/echo")));
    unsetenv("http_proxy");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, "ok");
    proxy.join();
    ASSERT_EQ(proxy.heads.size(), 1u);
    // Through a proxy, the request line carries the absolute URL instead of a path.
    EXPECT_TRUE(proxy.heads[0].starts_with("GET " + sim->http_url("/_test/echo") + " HTTP/1.1\r\n"))
        << proxy.heads[0];
    // The simulator itself never received the request.
    EXPECT_TRUE(sim->log_for("/_test/echo").empty());
}

}  // namespace
