// Pages that abort the HTML parser, served as the dashboard and as the admin page: the commands answer
// with the standard's result or the stage's error text, nothing is created, and the next call is answered.
#include "../unit/page_parser/abort_pages.hpp"

#include <app_fixture/app_fixture.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::json;

class ContainedPages : public app_fixture::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        sim->set_cinemas(Json::array(
            {{{"code", CINEMA_A}, {"name", "测试影城一号店"}, {"id", "101"}, {"token", "tokA1"}}}));
        sim->configure({{"next_id", 5000}});
        login_ok();
    }

    // Serves `page` once at `path`; the platform's own page after that.
    void serve_once(const std::string& path, std::string_view page) const {
        sim->set_fault({{"path", path}, {"body", page}, {"ctype", "text/html; charset=utf-8"}, {"times", 1}});
    }

    static Json ticket_args() { return {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}}; }
};

TEST_F(ContainedPages, AsTheDashboardEachIsAnsweredAndTheNextCallToo) {
    const std::string aborted = "读取响应失败: " + std::string(abort_pages::ABORTED);
    for (std::string_view page : abort_pages::PAGES) {
        serve_once("/admin/dashboard", page);
        shell::CallResult a = call("get_dashboard_username");
        EXPECT_FALSE(a.ok) << page << ": " << a.text;
        EXPECT_TRUE(a.text == "未找到指定的元素" || a.text == aborted) << page << ": " << a.text;
        EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME) << page;
    }
}

TEST_F(ContainedPages, AsTheAdminPageEachEndsTheTicketBeforeAnythingIsCreated) {
    const std::string aborted = "查找编辑链接时出错: " + std::string(abort_pages::ABORTED);
    int next_id = 5000;
    for (std::string_view page : abort_pages::PAGES) {
        sim->clear_log();
        serve_once("/admin/evrk/n2nip", page);
        testing::internal::CaptureStdout();
        shell::CallResult a = call("create_ticket_command", ticket_args());
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(a.ok) << page << ": " << a.text;
        EXPECT_TRUE(a.text == "没有找到编辑链接" || a.text == aborted) << page << ": " << a.text;
        EXPECT_EQ(sim->log().size(), 1u) << page;
        EXPECT_TRUE(sim->log_for("/cinema/workorder/ajax_create").empty()) << page;

        testing::internal::CaptureStdout();
        shell::CallResult next = call("create_ticket_command", ticket_args());
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(next.ok) << page << ": " << next.text;
        EXPECT_EQ(next.text, "\"" + std::to_string(next_id++) + "\"") << page;
    }
}

}  // namespace
