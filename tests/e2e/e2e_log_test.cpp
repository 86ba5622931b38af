// The operations card's log as the window draws it: a box of four lines that follows the last line, with
// whole lines at its top and bottom, short and wrapped lines alike, with WebKit's compositing off and on.
#include "e2e_work_order_window.hpp"

#include <gtest/gtest.h>

namespace {

using e2e::json;

// Clicks "反馈工单" `clicks` times from the page, waits until two frames are drawn and answers how the box
// shows the log: its height in lines, how far its view is above the log's end, how much of the top and
// bottom visible lines it cuts off, whether the last visible line is the log's last, and the line count.
const std::string SHOWN_JS = std::string("const [clicks, done] = arguments;\n") + e2e::LOG_SCRIPT_JS + R"JS(
(async () => {
    for (let i = 0; i < clicks; i++) button.click();
    await drawn();
    await drawn();
    const top = box.getBoundingClientRect().top + box.clientTop;
    const bottom = top + box.clientHeight;
    const lines = Array.from(box.querySelectorAll(':scope > div > div'));
    const shown = lines.filter((l) => { const r = l.getBoundingClientRect(); return r.bottom > top && r.top < bottom; });
    done({rows: box.clientHeight / parseFloat(getComputedStyle(box).lineHeight),
          above_end: box.scrollHeight - box.clientHeight - box.scrollTop,
          top_cut: top - shown[0].getBoundingClientRect().top,
          bottom_cut: shown.at(-1).getBoundingClientRect().bottom - bottom,
          last_shown: shown.at(-1) === lines.at(-1),
          lines: lines.length});
})();
)JS";

// Fills the log in a window with WebKit's compositing on or off and checks how the box shows it.
void check_whole_lines_to_the_end(bool compositing) {
    e2e::WorkOrderWindow w(compositing);
    ASSERT_TRUE(w.open(VRK_TOOLS_AUTOMATION)) << w.driver_errors();

    auto expect_whole_lines_to_the_end = [&](const json& v, int lines) {
        EXPECT_DOUBLE_EQ(v["rows"].get<double>(), 4.0) << v.dump();
        EXPECT_NEAR(v["above_end"].get<double>(), 0.0, 0.5) << v.dump();
        EXPECT_NEAR(v["top_cut"].get<double>(), 0.0, 0.5) << v.dump();
        EXPECT_NEAR(v["bottom_cut"].get<double>(), 0.0, 0.5) << v.dump();
        EXPECT_TRUE(v["last_shown"].get<bool>()) << v.dump();
        EXPECT_EQ(v["lines"], lines) << v.dump();
    };

    // The two failed opening calls and 30 refusals, most of them in one burst.
    auto v = w.wd->async_script(SHOWN_JS, json::array({30}));
    ASSERT_TRUE(v);
    expect_whole_lines_to_the_end(*v, 32);

    // A work-order id long enough that its two lines (start and failure) wrap in the box, typed and
    // pressed as a person does.
    const std::string id(150, '7');
    auto field = w.wd->wait_displayed(
        "//label[normalize-space(.)='工单ID']/ancestor::div[contains(@class,"
        "'el-form-item')][1]//input");
    ASSERT_TRUE(field);
    ASSERT_TRUE(w.wd->type_over(*field, id));
    auto button = w.wd->wait_displayed("//button[normalize-space(.)='反馈工单']");
    ASSERT_TRUE(button);
    ASSERT_TRUE(w.wd->click(*button));
    ASSERT_TRUE(e2e::poll<bool>([&]() -> std::optional<bool> {
        auto text = w.wd->script(std::string("return ") + e2e::LOG_BOX_JS + ".textContent;");
        return text && text->get<std::string>().ends_with("反馈工单 " + id + " 出错: 用户未登录\n")
                   ? std::optional<bool>(true)
                   : std::nullopt;
    }));
    v = w.wd->async_script(SHOWN_JS, json::array({0}));
    ASSERT_TRUE(v);
    expect_whole_lines_to_the_end(*v, 34);
}

TEST(LogView, FollowsTheLastLineWithWholeLinesCompositingOff) {
    check_whole_lines_to_the_end(false);
}

TEST(LogView, FollowsTheLastLineWithWholeLinesCompositingOn) {
    check_whole_lines_to_the_end(true);
}

}  // namespace
