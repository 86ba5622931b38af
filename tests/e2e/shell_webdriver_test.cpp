// The automation build driven by WebKitWebDriver over plain W3C WebDriver JSON on loopback.
#include "../fixtures/xvfb/shell_process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>

namespace {

using namespace shell_test;

TEST(Automation, WebDriverDrivesTheApplicationsView) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    const ReservedPort reserved;
    const int port = reserved.port;
    Child driver({"/usr/bin/WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)},
                 environment_with(x.variables()), x.home.path() / "driver.out", x.home.path() / "driver.err");
    ASSERT_GT(driver.pid, 0);

    httplib::Client http("127.0.0.1", port);
    // The 60-second read timeout covers slow requests such as creating the session, which starts
    // the binary named in the capabilities.
    http.set_read_timeout(60, 0);
    bool up = false;
    // Polls /status up to 100 times, 100 ms apart, so the driver gets about 10 seconds to start
    // listening; a request that gets no response converts to false.
    for (int i = 0; i < 100 && !up; ++i) {
        up = static_cast<bool>(http.Get("/status"));
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << read_text(x.home.path() / "driver.err");

    // The WebKitGTK-specific browserOptions name the binary the driver launches for the session,
    // here with an empty argument list.
    nlohmann::json caps = {{"capabilities",
                            {{"alwaysMatch",
                              {{"webkitgtk:browserOptions",
                                {{"binary", VRK_TOOLS_AUTOMATION}, {"args", nlohmann::json::array()}}}}}}}};
    auto created = http.Post("/session", caps.dump(), "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << read_text(x.home.path() / "driver.err");
    // A W3C new-session response carries the id under value.sessionId, and every later command is
    // addressed under /session/<id>.
    const std::string session = nlohmann::json::parse(created->body)["value"]["sessionId"];
    const std::string base = "/session/" + session;

    // With an empty args array, the async script's completion callback is arguments[0]; a request
    // that gets no response gives a null JSON value instead of a parse.
    auto script = [&](const std::string& body) {
        nlohmann::json request = {{"script", body}, {"args", nlohmann::json::array()}};
        auto r = http.Post(base + "/execute/async", request.dump(), "application/json");
        return r ? nlohmann::json::parse(r->body)["value"] : nlohmann::json();
    };
    // The page is the app origin's, and the bridge answers from it.
    nlohmann::json page;
    // Retries up to 50 times, 100 ms apart, until the reported "href readyState" string ends in
    // "complete".
    for (int i = 0; i < 50; ++i) {
        page = script("const done = arguments[0]; done(location.href + ' ' + document.readyState);");
        if (page.is_string() && page.get<std::string>().ends_with("complete"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(page.is_string()) << page.dump();
    EXPECT_TRUE(page.get<std::string>().starts_with("app://localhost/")) << page.dump();
    EXPECT_TRUE(page.get<std::string>().ends_with(" complete")) << page.dump();
    // The call goes through window.postMessage with a MessageChannel port; the reply posted back
    // on port1 is handed to done and comes out as the script's result.
    nlohmann::json cookie = script(
        "const done = arguments[0]; const c = new MessageChannel();"
        "c.port1.onmessage = (e) => done(e.data);"
        "window.postMessage({vrk_call: JSON.stringify({cmd: 'get_cookie', args: {}})}, location.origin,"
        " [c.port2]);");
    // The test expects get_cookie to answer ok with a null value in a fresh session.
    EXPECT_EQ(cookie, (nlohmann::json{{"ok", true}, {"value", nullptr}}));

    auto title = http.Get(base + "/title");
    ASSERT_TRUE(title);
    EXPECT_EQ(nlohmann::json::parse(title->body)["value"], "vrk_tools");

    // Deleting /session/<id> ends the session, and a 200 status confirms it.
    auto closed = http.Delete(base);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200);
}

}  // namespace
