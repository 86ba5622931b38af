// The operations card's log in the real window (tests/e2e/e2e_work_order_window.hpp): the log is filled
// to 100 and then to 5 000 lines with "反馈工单" on an empty id, clicked from the page; at each length
// further lines are appended one at a time, each drawn before the next (which the frame rate bounds from
// below), and then each only laid out before the next (the cost of a line), and the time per line is
// printed.
// Once with WebKit's compositing off (as the tests run) and once on (as a user gets it). A plain
// executable, not a test.
//
//   log_bench [LINES]    LINES: how many lines are timed at each length, 40 unless given
#include "../../tests/e2e/e2e_work_order_window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using e2e::json;

// Clicks the button `fill` times at once and waits two frames; then `timed` times one by one, each
// followed by the frame that draws the new line and the task after that frame; then five times `timed`
// times more, each followed only by the box's layout. Answers the time per line of both ways, the log's line
// count and how far the view's bottom is from the log's end.
const std::string APPEND_JS =
    std::string("const [fill, timed, done] = arguments;\n") + e2e::LOG_SCRIPT_JS + R"JS(
(async () => {
    for (let i = 0; i < fill; i++) button.click();
    await drawn();
    await drawn();
    const start = performance.now();
    for (let i = 0; i < timed; i++) {
        button.click();
        await drawn();
    }
    const drawnMs = timed ? (performance.now() - start) / timed : 0;
    // The same without waiting for frames: each line written and the box laid out before the next, in
    // five rounds with a frame between them; the median round counts, as a busy machine stalls some.
    const rounds = [];
    for (let r = 0; r < 5 && timed; r++) {
        const roundStart = performance.now();
        for (let i = 0; i < timed; i++) {
            button.click();
            await null;  // after the write that the click queued
            void box.scrollHeight;
        }
        rounds.push((performance.now() - roundStart) / timed);
        await drawn();
    }
    rounds.sort((a, b) => a - b);
    const laidOutMs = timed ? rounds[2] : 0;
    await drawn();
    done({drawnMs, laidOutMs, lines: box.textContent.split('\n').length - 1,
          below: box.scrollHeight - box.clientHeight - box.scrollTop});
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
    const int timed = argc > 1 ? std::atoi(argv[1]) : 40;
    for (bool compositing : {false, true}) {
        e2e::WorkOrderWindow w(compositing);
        if (!w.open(VRK_TOOLS_AUTOMATION)) {
            std::fprintf(stderr, "log_bench: the work-order view did not open: %s\n",
                         w.driver_errors().c_str());
            return 1;
        }
        int lines = 2;  // the two failed opening calls
        for (int target : {100, 5000}) {
            // Filled in steps of at most 100 lines, each well within the time the driver gives a script.
            std::optional<json> v;
            while (lines < target) {
                const int fill = std::min(100, target - lines);
                lines += fill;
                v = w.wd->async_script(APPEND_JS, json::array({fill, lines == target ? timed : 0}));
                if (!v)
                    break;
            }
            lines += 6 * timed;
            if (!v || (*v)["lines"] != lines) {
                std::fprintf(stderr, "log_bench: the log does not hold %d lines: %s\n", lines,
                             v ? v->dump().c_str() : "no answer");
                return 1;
            }
            std::printf(
                "compositing %s: %d lines: %.2f ms per appended line laid out, %.2f ms per appended line "
                "drawn (%d lines drawn, 5 x %d laid out, view %g px above the end)\n",
                compositing ? "on" : "off", target, (*v)["laidOutMs"].get<double>(),
                (*v)["drawnMs"].get<double>(), timed, timed, (*v)["below"].get<double>());
            std::fflush(stdout);
        }
    }
    return 0;
}
