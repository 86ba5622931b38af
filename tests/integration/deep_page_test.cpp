// A platform page of 200 000 nested elements through create_ticket_command: the scan finds the link below
// them; and while two large deep pages are being parsed the other commands are answered.
#include <app_fixture/app_fixture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int DEPTH = 200000;

class DeepPage : public app_fixture::AppTest {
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
        serve_admin_page(DEPTH, "<div>");
    }

    // The admin page: the cinema's edit link below `depth` nested `open` div tags, each closed after it.
    void serve_admin_page(int depth, const std::string& open) {
        std::string page = "<!DOCTYPE html><html><head><title>影院管理</title></head><body>";
        for (int i = 0; i < depth; ++i) {
            page += open;
        }
        page += "<a class=\"btn btn-info btn-xs m-bot5\" href=\"" + sim->http_url("/admin/evrk/edit?id=101") +
                "\"><i class=\"fa fa-pencil\"></i> 编辑</a>";
        for (int i = 0; i < depth; ++i) {
            page += "</div>";
        }
        page += "</body></html>";
        sim->set_fault(
            {{"path", "/admin/evrk/n2nip"}, {"body", page}, {"ctype", "text/html; charset=utf-8"}});
        sim->clear_log();
    }

    static Json args() { return {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}}; }

    std::size_t requests_to(std::string_view path) const { return sim->log_for(path).size(); }
};

// A field of /proc/self/status in KiB.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return 0;
}

TEST_F(DeepPage, TheLinkBelowTheNestingIsFoundAndTheTicketCreated) {
    long before = status_kib("VmRSS");
    testing::internal::CaptureStdout();
    shell::CallResult answer = call("create_ticket_command", args());
    std::string out = testing::internal::GetCapturedStdout();
    // The figure for the record (the benchmark measures the scan alone): peak resident growth of the call.
    RecordProperty("peak_growth_kib", std::to_string(status_kib("VmHWM") - before));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"("5000")");
    EXPECT_NE(out.find("平台id" + sim->http_url("/admin/evrk/edit?id=101") + "\n"), std::string::npos) << out;
    EXPECT_EQ(requests_to("/cinema/workorder/ajax_create"), 1u);
}

TEST_F(DeepPage, OtherCommandsAreAnsweredWhileTwoSuchPagesAreParsed) {
    // Nested elements with attributes are the costly kind to parse (they are kept beyond the depth bound):
    // 500 000 of them, 9 MB, keep each scan busy far longer than a login and a list take.
    serve_admin_page(500000, "<div class=\"row\">");
    testing::internal::CaptureStdout();
    auto first = start("create_ticket_command", args());
    auto second = start("create_ticket_command", args());
    // Both admin pages are on their way; the scans follow as soon as they are read.
    for (int i = 0; i < 2000 && requests_to("/admin/evrk/n2nip") < 2; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(requests_to("/admin/evrk/n2nip"), 2u);
    // A login (platform request) and a list (database) go through the run time's two workers.
    login_ok();
    Json list = ok("get_workorders", {{"range", "today"}});
    std::size_t edits_when_answered = requests_to("/admin/evrk/edit");
    ASSERT_EQ(first.wait_for(2min), std::future_status::ready);
    ASSERT_EQ(second.wait_for(2min), std::future_status::ready);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(list["total"], 0);
    // Neither scan had ended when both answers were in.
    EXPECT_EQ(edits_when_answered, 0u);
    shell::CallResult a = first.get();
    shell::CallResult b = second.get();
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(b.ok) << b.text;
    EXPECT_EQ(requests_to("/admin/evrk/edit"), 2u);
}

}  // namespace
