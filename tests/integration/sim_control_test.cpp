// The simulator's generic test endpoints, its control endpoint and its fault switches, by plain HTTP.
#include "sim_test_http.hpp"

#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using sim_fixture::SimTest;
using sim_test::get_request;
using sim_test::raw_http;
using Json = nlohmann::json;

// One plain and one TLS request; the log records both in order with scheme, port, body and
// headers.
TEST_F(SimTest, EchoAnswersTheRequestOnBothPortsAndTheLogKeepsIt) {
    auto cli = sim_test::http_client(*sim);
    auto res =
        cli->Post("/_test/echo?a=1&b=%20", httplib::Headers{{"X-First", "1"}}, "body bytes", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto j = Json::parse(res->body);
    EXPECT_EQ(j["method"], "POST");
    EXPECT_EQ(j["path"], "/_test/echo");
    EXPECT_EQ(j["query"], "a=1&b=%20");
    EXPECT_EQ(j["body"], "body bytes");
    // Headers come back as [name, value] pairs, so the check looks for the exact pair.
    EXPECT_TRUE(std::find(j["headers"].begin(), j["headers"].end(), Json::array({"X-First", "1"})) !=
                j["headers"].end());

    auto tls = sim_test::https_client(*sim);
    auto res2 = tls->Get("/_test/echo");
    ASSERT_TRUE(res2) << httplib::to_string(res2.error());
    EXPECT_EQ(Json::parse(res2->body)["method"], "GET");

    auto log = sim->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].scheme, "http");
    // Ports are as the simulator records them: 80 for the plain request, 443 for the TLS one.
    EXPECT_EQ(log[0].port, 80);
    EXPECT_EQ(log[0].body, "body bytes");
    // Header lookup ignores case: x-first finds the X-First sent above.
    EXPECT_EQ(log[0].header("x-first"), "1");
    EXPECT_EQ(log[1].scheme, "https");
    EXPECT_EQ(log[1].port, 443);
    // clear_log empties the log for the rest of the test.
    sim->clear_log();
    EXPECT_TRUE(sim->log().empty());
}

TEST_F(SimTest, RespondAndRedirectWriteExactlyTheAskedBytes) {
    struct Case {
        std::string target;
        std::string expected;
    };
    // The expected bytes fix the header order: Content-Type, each Set-Cookie in the order given,
    // extra headers, then Content-Length and Connection: close. The first literal is split after
    // \xff because a hex escape runs on over hex digits, and B is one.
    const Case cases[] = {
        {"/_test/respond?status=599&reason=My+Reason&ctype=text%2Fplain&body_hex=41ff42&set_cookie=a%3D1"
         "&set_cookie=b%3D2",
         "HTTP/1.1 599 My Reason\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
         "Content-Length: 3\r\nConnection: close\r\n\r\nA\xff"
         "B"},
        // A code without a standard phrase and no reason given: an empty phrase.
        {"/_test/respond?status=299", "HTTP/1.1 299 \r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/_test/respond?status=404&reason=",
         "HTTP/1.1 404 \r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/_test/respond?status=500&body=x&header=X-Extra%3A+1",
         "HTTP/1.1 500 Internal Server Error\r\nX-Extra: 1\r\nContent-Length: 1\r\nConnection: "
         "close\r\n\r\nx"},
        {"/_test/redirect?status=307&to=https%3A%2F%2F127.0.0.9%2Fa%3Fb%3D1&cookie=sid%3Dv%3B+path%3D%2F",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: https://127.0.0.9/a?b=1\r\nSet-Cookie: sid=v; "
         "path=/\r\n"
         "Content-Length: 0\r\nConnection: close\r\n\r\n"},
        {"/_test/redirect?to=%2Fnext",
         "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\nConnection: "
         "close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // raw_http writes the request bytes as given and returns every byte read back, so the
        // whole response is compared, status line included.
        auto ex = raw_http(*sim, get_request(*sim, c.target));
        EXPECT_EQ(ex.bytes, c.expected) << c.target;
    }
}

TEST_F(SimTest, ReadsChunkedAndPipelinedRequestsOnOneConnection) {
    // Chunk sizes are hex: 3 gives abc, A gives ten bytes, 0 ends the body, so the first body is
    // abc0123456789; the second request follows on the same connection without waiting.
    auto ex = raw_http(*sim,
                       "POST /_test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n"
                       "POST /_test/echo?second HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                       "Expect: 100-continue\r\nConnection: close\r\n\r\nhi");
    auto first = ex.bytes.find("\"body\":\"abc0123456789\"");
    // The 100 Continue answer to the second request's Expect header must come after the first
    // answer and before the second.
    auto cont = ex.bytes.find("HTTP/1.1 100 Continue\r\n\r\n");
    auto second = ex.bytes.find("\"query\":\"second\"");
    ASSERT_NE(first, std::string::npos) << ex.bytes;
    ASSERT_NE(cont, std::string::npos) << ex.bytes;
    ASSERT_NE(second, std::string::npos) << ex.bytes;
    EXPECT_LT(first, cont);
    EXPECT_LT(cont, second);
    EXPECT_NE(ex.bytes.find("\"body\":\"hi\""), std::string::npos);
    // The connection ends with a normal close after Connection: close, not a reset.
    EXPECT_FALSE(ex.reset);
}

TEST_F(SimTest, ControlEndpointIsOnlyOnThePlainPortAndIsNotLogged) {
    auto tls = sim_test::https_client(*sim);
    // On the TLS port the control path is just an unknown path.
    auto res = tls->Get("/_sim/log");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    auto cli = sim_test::http_client(*sim);
    // A fault without a path is refused with 400.
    auto bad = cli->Post("/_sim/fault", R"({"status": 500})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    // Neither the control request nor the TLS 404 left an entry in the log.
    EXPECT_TRUE(sim->log().empty());
}

TEST_F(SimTest, FaultSwitches) {
    // All six faults are set in one call, each on its own path, so they all hold at once.
    sim->set_fault(Json::array({
        {{"path", "/_test/echo"}, {"reset_before_head", true}},
        {{"path", "/_test/respond"}, {"cut_body", true}},
        {{"path", "/loop"}, {"redirect_loop", true}},
        {{"path", "/admin/dashboard"}, {"redirect_to_login", true}},
        {{"path", "/user/login"}, {"status", 503}, {"body", "down"}, {"ctype", "text/plain"}, {"times", 1}},
        {{"path", "/slow"}, {"delay_ms", 50}, {"body", "late"}},
    }));

    auto reset = raw_http(*sim, get_request(*sim, "/_test/echo"));
    // reset_before_head: no bytes at all and a reset connection.
    EXPECT_TRUE(reset.bytes.empty());
    EXPECT_TRUE(reset.reset);

    auto cut = raw_http(*sim, get_request(*sim, "/_test/respond?body=0123456789"));
    // cut_body keeps the full Content-Length, here 10, and sends only the first five bytes of the
    // body.
    EXPECT_NE(cut.bytes.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_TRUE(cut.bytes.ends_with("\r\n\r\n01234")) << cut.bytes;

    auto loop = raw_http(*sim, get_request(*sim, "/loop?a=1"));
    // The redirect loop points back to the same path and query.
    EXPECT_TRUE(
        loop.bytes.starts_with("HTTP/1.1 302 Found\r\nLocation: http://" + sim->address + "/loop?a=1\r\n"))
        << loop.bytes;

    auto login = raw_http(*sim, get_request(*sim, "/admin/dashboard"));
    EXPECT_NE(login.bytes.find("Location: http://" + sim->address + "/user/login\r\n"), std::string::npos);

    // Used up after one request.
    auto first = raw_http(*sim, get_request(*sim, "/user/login"));
    // times 1: the first request gets the fault, the second the platform's normal answer.
    EXPECT_TRUE(first.bytes.starts_with("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"));
    EXPECT_TRUE(first.bytes.ends_with("\r\n\r\ndown"));
    auto second = raw_http(*sim, get_request(*sim, "/user/login"));
    EXPECT_TRUE(second.bytes.starts_with("HTTP/1.1 200 OK\r\n"));

    // delay_ms slows the answer but still delivers its body.
    EXPECT_TRUE(raw_http(*sim, get_request(*sim, "/slow")).bytes.ends_with("late"));

    // Every faulted request is still logged.
    EXPECT_EQ(sim->log().size(), 7u);

    // After clear_faults the echo path answers normally again.
    sim->clear_faults();
    EXPECT_TRUE(raw_http(*sim, get_request(*sim, "/_test/echo")).bytes.starts_with("HTTP/1.1 200 OK"));
}

// A held answer waits for its release however long that takes; `after` lets the first requests through.
TEST_F(SimTest, HoldKeepsTheAnswerBackUntilReleased) {
    // after 1 lets one matching request through before holding begins.
    sim->set_fault({{"path", "/_test/echo"}, {"hold", true}, {"after", 1}});
    EXPECT_TRUE(raw_http(*sim, get_request(*sim, "/_test/echo?first")).bytes.starts_with("HTTP/1.1 200 OK"));

    // raw_http blocks until the answer arrives, so the held request runs on another thread.
    auto held =
        std::async(std::launch::async, [&] { return raw_http(*sim, get_request(*sim, "/_test/echo")); });
    // Two log entries mean the held request has arrived: it is logged before its answer is sent.
    while (sim->log().size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Logged, and still without an answer while the test does other things.
    EXPECT_TRUE(raw_http(*sim, get_request(*sim, "/user/login")).bytes.starts_with("HTTP/1.1 200 OK"));
    // 300 ms without a result shows the answer is still held.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    sim->release("/_test/echo");
    // get() returns once release sends the held answer.
    EXPECT_TRUE(held.get().bytes.starts_with("HTTP/1.1 200 OK"));
    // The hold is over for later requests.
    EXPECT_TRUE(raw_http(*sim, get_request(*sim, "/_test/echo")).bytes.starts_with("HTTP/1.1 200 OK"));

    // Clearing the faults lets held answers go too.
    sim->set_fault({{"path", "/_test/echo"}, {"hold", true}});
    auto cleared =
        std::async(std::launch::async, [&] { return raw_http(*sim, get_request(*sim, "/_test/echo")); });
    // Five entries: the first echo, the held one, the login, the echo after release, and this new
    // held one.
    while (sim->log().size() < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // No release is called here; clear_faults alone lets the held answer go.
    sim->clear_faults();
    EXPECT_TRUE(cleared.get().bytes.starts_with("HTTP/1.1 200 OK"));
}

TEST_F(SimTest, StatusFaultLetsThePlatformActAndChangesOnlyTheStatus) {
    // The é is written as a universal character name; it matches the two UTF-8 bytes checked below
    // when the narrow execution character set is UTF-8.
    sim->set_fault({{"path", "/user/ajax_login"}, {"status", 500}, {"set_cookie", {"first=\u00e9; path=/"}}});
    std::string form = std::string("username=") + USER + "&password=" + PASSWORD;
    auto ex = raw_http(*sim,
                       "POST /user/ajax_login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
    // Only the status line changes; the body and state checks below show the login still happened.
    EXPECT_TRUE(ex.bytes.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << ex.bytes;
    // The fault's cookie comes first, then the platform's own.
    auto first = ex.bytes.find("Set-Cookie: first=\xc3\xa9; path=/\r\n");
    auto own = ex.bytes.find("Set-Cookie: PHPSESSID=");
    ASSERT_NE(first, std::string::npos) << ex.bytes;
    EXPECT_LT(first, own);
    EXPECT_TRUE(ex.bytes.ends_with("{\"msg\":\"登录成功\"}"));
    // state() shows the user logged in despite the 500.
    EXPECT_EQ(sim->state()["logged_in"], Json::array({USER}));
}

TEST(PlatformSim, RefusesAddressesOutsideLoopback) {
    // Three addresses outside loopback and one with an octet above 255; each must end the
    // simulator with exit status 2.
    for (const char* address : {"10.0.0.1", "0.0.0.0", "localhost", "127.0.0.256"}) {
        std::string cmd = VRK_PLATFORM_SIM_PATH;
        cmd.append(" --address ").append(address).append(" --state-dir /nonexistent/never 2>/dev/null");
        // Standard error is discarded; only the exit status is checked.
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << address;
        EXPECT_EQ(WEXITSTATUS(status), 2) << address;
    }
}

TEST(PlatformSim, EndsWhenItsStandardInputCloses) {
    // What happens when the test process dies without stopping it.
    auto started = sim_fixture::start_simulator();
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& sim = **started;
    // Closing the simulator's standard input is the only signal sent; it must then exit on its own
    // with status 0.
    close(sim.stdin_fd);
    // -1 records that this descriptor is already closed.
    sim.stdin_fd = -1;
    int status = 0;
    ASSERT_EQ(waitpid(sim.pid, &status, 0), sim.pid);
    // -1 records that this process has already been reaped.
    sim.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
