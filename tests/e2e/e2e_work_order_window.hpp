// The work-order view in the real window without a login: the automation build under a private Xvfb,
// driven by WebKitWebDriver, with settings that point at nothing (the two opening calls fail before they
// would use them, and say so in the log). "反馈工单" on an empty id appends its refusal line to the log
// without calling a command, so the log can be filled from the page.
#pragma once

#include "../fixtures/xvfb/shell_process.hpp"
#include "e2e_webdriver.hpp"

#include <memory>

namespace e2e {

// The log box.
inline constexpr const char* LOG_BOX_JS = "document.querySelector('[role=\"log\"]')";

// The opening of a page script on the log: `button` ("反馈工单"), `box` (the log box) and `drawn()`, a
// promise kept once the next frame is drawn (the task after that frame's callbacks).
inline const std::string LOG_SCRIPT_JS = std::string(R"JS(
const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === '反馈工单');
const box = )JS") + LOG_BOX_JS + R"JS(;
const drawn = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
)JS";

struct WorkOrderWindow {
    shell_test::Xvfb xvfb;
    std::unique_ptr<shell_test::Child> driver;
    std::unique_ptr<Session> wd;

    // `compositing`: WebKit's compositing as a user gets it; off as the other window tests run.
    explicit WorkOrderWindow(bool compositing) {
        auto vars = xvfb.variables();
        if (compositing)
            vars["WEBKIT_DISABLE_COMPOSITING_MODE"] = std::nullopt;
        vars["DATABASE_URL"] = "postgres://vrktools:unused@127.0.0.1:9/vrktools";
        vars["PLATFORM_HOST"] = "127.0.0.1:9";
        vars["AI_ENDPOINT_URL"] = "https://127.0.0.1:9/edge/v1/chat/completions";
        vars["AI_API_KEY"] = "unused";
        const shell_test::ReservedPort reserved;  // until the driver listens on it
        driver = std::make_unique<shell_test::Child>(
            std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--host=127.0.0.1",
                                     "--port=" + std::to_string(reserved.port)},
            shell_test::environment_with(vars), xvfb.home.path() / "driver.out",
            xvfb.home.path() / "driver.err");
        wd = std::make_unique<Session>(reserved.port);
    }
    ~WorkOrderWindow() {
        if (wd)
            wd->end();
    }
    WorkOrderWindow(const WorkOrderWindow&) = delete;
    WorkOrderWindow& operator=(const WorkOrderWindow&) = delete;

    std::string driver_errors() const { return shell_test::read_text(xvfb.home.path() / "driver.err"); }

    // Starts `automation_binary` and opens "/workorder"; true once the log shows the two failed calls.
    bool open(const std::string& automation_binary) {
        if (xvfb.display.empty() || driver->pid <= 0)
            return false;
        if (!poll<bool>([&]() -> std::optional<bool> {
                return wd->driver_up() ? std::optional<bool>(true) : std::nullopt;
            }))
            return false;
        // Filling a long log from one script can take a while.
        if (!wd->start(automation_binary) || !wd->command("POST", "/timeouts", {{"script", 110000}}))
            return false;
        if (!wd->wait_displayed("//*[contains(@class, 'el-card')]"))
            return false;
        auto origin = wd->script("return location.origin;");
        if (!origin || !origin->is_string() || !wd->navigate(origin->get<std::string>() + "/workorder"))
            return false;
        return poll<bool>([&]() -> std::optional<bool> {
                   auto v =
                       wd->script(std::string("return ") + LOG_BOX_JS + "?.textContent.split('\\n').length;");
                   return v && *v == 3 ? std::optional<bool>(true) : std::nullopt;
               })
            .has_value();
    }
};

}  // namespace e2e
