// The command bridge in the real web view: a test page on the app origin runs the cases and reports
// their outcomes through a command; the test checks them once the window has closed.
#include "../fixtures/xvfb/shell_process.hpp"

#include <config/context.hpp>
#include <shell/app.hpp>
#include <shell/bridge.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fixture {
shell::AssetTable bridge_assets();
}

namespace {

using namespace shell_test;

// Ends the application if the page never reports, so a broken bridge fails instead of hanging.
struct Watchdog {
    std::mutex lock;
    std::condition_variable done;
    bool stopped = false;
    std::thread thread;
    explicit Watchdog(std::chrono::seconds limit) {
        thread = std::thread([this, limit] {
            std::unique_lock g(lock);
            if (!done.wait_for(g, limit, [this] { return stopped; }))
                shell::request_exit();
        });
    }
    ~Watchdog() {
        {
            std::lock_guard g(lock);
            stopped = true;
        }
        done.notify_all();
        thread.join();
    }
};

// Answers from a worker thread, as the router's tasks do. (Parameters, not lambda captures, live in the
// coroutine's frame.)
base::Task<> answer_later(std::string name, nlohmann::json args, shell::Reply reply) {
    if (name == "echo") {
        reply.send(shell::value_result(base::json::Writer::parse(args.dump())));
    } else {
        reply.send(shell::error_result("boom: 失败"));
    }
    co_return;
}

struct Expect {
    const char* name;
    bool ok;
    std::string text;  // the value (JSON) when ok, else the start of the message
};

// Runs the test page in a window labelled `label` and returns what it reported. One run a process: ctest
// runs each test in a process of its own.
nlohmann::json run_page(Xvfb& x, const std::string& label) {
    for (const auto& [name, value] : x.variables()) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    auto context = config::build_context();
    EXPECT_TRUE(context.has_value());
    if (!context)
        return {};
    context->assets = fixture::bridge_assets();
    context->config.windows.front().label = label;

    nlohmann::json report;
    shell::Builder builder;
    builder.plugin(shell::opener());
    builder.invoke_handler([&report](shell::Call& call) {
        if (call.name == "echo" || call.name == "fail") {
            base::spawn(call.runtime, answer_later(call.name, call.args, std::move(call.reply)));
            return true;
        }
        if (call.name == "report") {
            report = call.args;
            call.reply.send(shell::value_result(nullptr));
            shell::request_exit();
            return true;
        }
        return false;
    });
    {
        Watchdog watchdog(std::chrono::seconds(90));
        auto ran = builder.run(std::move(*context));
        EXPECT_TRUE(ran.has_value()) << ran.error();
    }
    return report;
}

void check(const nlohmann::json& report, const std::vector<Expect>& expected) {
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(report.contains(e.name));
        const auto& r = report[e.name];
        EXPECT_EQ(r.value("ok", !e.ok), e.ok) << r.dump();
        if (e.ok) {
            EXPECT_EQ(r["value"], nlohmann::json::parse(e.text));
        } else {
            EXPECT_TRUE(r.value("message", "").starts_with(e.text)) << r.dump();
        }
    }
}

// What every frame other than the main frame finds: no handler, and no answer to anything it posts.
const std::string FRAME_REFUSED =
    R"({"own_handler":"undefined","parent_handler":"undefined","own_window":"no answer",)"
    R"("parent_window":"no answer"})";
const std::string FOREIGN_REFUSED =
    R"({"own_handler":"undefined","parent_handler":"unreachable","own_window":"no answer",)"
    R"("parent_window":"no answer"})";

const std::string TOO_LONG = std::string(shell::INVALID_CALL) + std::string(shell::CALL_TOO_LONG);

TEST(Bridge, CallsFromThePageInTheRealWebView) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    const fs::path opened = x.home.path() / "opened.txt";
    x.install_fake_url_handler(opened);
    nlohmann::json report = run_page(x, "main");
    ASSERT_TRUE(report.is_object()) << "the page reported nothing";

    const size_t index_size = shell::asset_get(fixture::bridge_assets(), "/index.html")->size();
    check(report,
          {
              {"echo", true, R"({"a":1,"list":[true,null],"s":"工单"})"},
              {"fail", false, "boom: 失败"},
              {"unknown", false, "command no_such_command not found"},
              {"not_text", false, "invalid command call: expected the JSON text of {cmd, args}"},
              {"number", false, "invalid command call: expected the JSON text of {cmd, args}"},
              {"nul", false, "invalid command call: parse error at byte 25: a NUL byte"},
              {"deep", false, "invalid command call: recursion limit exceeded"},
              {"after_deep", true, R"({"n":2})"},
              {"largest", true, std::to_string(shell::MAX_CALL_BYTES - 30)},
              {"over", false, TOO_LONG},
              {"largest_wide", true, std::to_string((shell::MAX_CALL_BYTES - 30) / 3)},
              {"over_wide", false, TOO_LONG},
              {"over_unterminated", false, TOO_LONG},
              {"after_over", true, R"({"n":3})"},
              {"no_handler", true, "\"undefined\""},
              {"title", true, "\"vrk_tools\""},
              {"set_title", false, "plugin:window|set_title not allowed"},
              {"open_https", true, "null"},
              {"open_file", false, "Not allowed to open url file:///etc/passwd"},
              {"open_path", false, "plugin:opener|open_path not allowed"},
              {"stayed", true, "\"app://localhost/\""},
              {"headers", true, R"(["text/html","text/javascript",null,)" + std::to_string(index_size) + "]"},
              {"child_frame", true, FRAME_REFUSED},
              {"blank_frame", true, FRAME_REFUSED},
              {"foreign_frame", true, FOREIGN_REFUSED},
          });

    // The opener handed both web addresses to the desktop's handler, and nothing else.
    std::string log;
    for (int i = 0; i < 100 && log.find("blank-link") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = read_text(opened);
    }
    EXPECT_NE(log.find("https://example.invalid/opened\n"), std::string::npos) << log;
    EXPECT_NE(log.find("https://example.invalid/blank-link\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("handled-by-page"), std::string::npos) << log;
    EXPECT_EQ(log.find("file:"), std::string::npos) << log;
}

// The grant names the window "main": under any other label the shell's own commands are refused, while
// the application's commands still need no grant.
TEST(Bridge, AWindowUnderAnotherLabelHasNoGrant) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty());
    const fs::path opened = x.home.path() / "opened.txt";
    x.install_fake_url_handler(opened);
    nlohmann::json report = run_page(x, "renamed");
    ASSERT_TRUE(report.is_object()) << "the page reported nothing";
    check(report, {
                      {"echo", true, R"({"a":1,"list":[true,null],"s":"工单"})"},
                      {"title", false, "plugin:window|title not allowed on window renamed"},
                      {"open_https", false, "plugin:opener|open_url not allowed on window renamed"},
                      {"open_path", false, "plugin:opener|open_path not allowed on window renamed"},
                  });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_text(opened).find("https://example.invalid/opened"), std::string::npos);
}

}  // namespace
