// tools/vrk_invoke fed pages that abort the HTML parser, as the dashboard and as the admin page: each line
// is answered (the standard's result or the stage's error text), the next line too, and vrk_invoke ends
// normally. With a page parser that aborts on purpose in its place the same holds.
#include "../unit/page_parser/abort_pages.hpp"

#include <app_fixture/app_fixture.hpp>
#include <temp_fixture/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// A login, two dashboard calls and two tickets.
const std::string LINES = R"({"id":1,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}}
{"id":2,"cmd":"get_dashboard_username"}
{"id":3,"cmd":"get_dashboard_username"}
{"id":4,"cmd":"create_ticket_command","args":{"n2p":"35010001","massageQ":"屏幕不亮"}}
{"id":5,"cmd":"create_ticket_command","args":{"n2p":"35010001","massageQ":"屏幕不亮"}}
)";

class ContainedInvoke : public app_fixture::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        sim->set_cinemas(Json::array(
            {{{"code", CINEMA_A}, {"name", "测试影城一号店"}, {"id", "101"}, {"token", "tokA1"}}}));
        sim->configure({{"next_id", 5000}});
    }

    // Serves `page` once as the dashboard and once as the admin page; the platform's own pages after that.
    void serve_once(std::string_view page) const {
        for (const char* path : {"/admin/dashboard", "/admin/evrk/n2nip"}) {
            sim->set_fault(
                {{"path", path}, {"body", page}, {"ctype", "text/html; charset=utf-8"}, {"times", 1}});
        }
    }

    // vrk_invoke's exit status and answer lines for `input`, with `environment` ("NAME=value " pieces)
    // before it; the ticket's progress lines are left out.
    std::pair<int, std::vector<Json>> drive(const std::string& environment,
                                            const std::string& input = LINES) const {
        const temp_fixture::TempDir tmp("vrk-contained-");
        const std::string d = tmp.str();
        std::ofstream(d + "/in") << input;
        const std::string cmd =
            environment + VRK_INVOKE_PATH + " < " + d + "/in > " + d + "/out 2> /dev/null";
        int status = std::system(cmd.c_str());
        std::ifstream out(d + "/out");
        std::vector<Json> lines;
        for (std::string l; std::getline(out, l);) {
            if (l.starts_with('{')) {
                lines.push_back(Json::parse(l));
            }
        }
        return {status, lines};
    }
};

TEST_F(ContainedInvoke, EachAbortPageIsAnsweredAndTheNextLineToo) {
    const std::string aborted(abort_pages::ABORTED);
    int next_id = 5000;
    for (std::string_view page : abort_pages::PAGES) {
        serve_once(page);
        auto [status, lines] = drive("");
        ASSERT_EQ(status, 0) << page;
        ASSERT_EQ(lines.size(), 5u) << page;
        std::string name = lines[1].value("err", "");
        EXPECT_TRUE(name == "未找到指定的元素" || name == "读取响应失败: " + aborted)
            << page << ": " << lines[1];
        EXPECT_EQ(lines[2], Json({{"id", 3}, {"ok", DISPLAY_NAME}})) << page;
        std::string ticket = lines[3].value("err", "");
        EXPECT_TRUE(ticket == "没有找到编辑链接" || ticket == "查找编辑链接时出错: " + aborted)
            << page << ": " << lines[3];
        EXPECT_EQ(lines[4], Json({{"id", 5}, {"ok", std::to_string(next_id++)}})) << page;
    }
}

// The stand-in parser aborts on every page holding the word "abort" and answers "echo" to any other.
TEST_F(ContainedInvoke, AParserThatAbortsOnPurposeEndsOnlyThatCall) {
    serve_once("<p>abort</p>");
    auto [status, lines] = drive(std::string("VRK_PAGE_PARSER=") + VRK_TEST_CHILD + " ");
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], Json({{"id", 2}, {"err", "读取响应失败: page parse failed: ended by SIGABRT"}}));
    EXPECT_EQ(lines[2], Json({{"id", 3}, {"ok", "echo"}}));
    EXPECT_EQ(lines[3],
              Json({{"id", 4}, {"err", "查找编辑链接时出错: page parse failed: ended by SIGABRT"}}));
    // "echo" as the edit link is no absolute address: the client refuses it.
    EXPECT_EQ(lines[4], Json({{"id", 5}, {"err", "builder error"}}));
    EXPECT_TRUE(sim->log_for("/cinema/workorder/ajax_create").empty());
}

// A batch in flight beside an abort page goes on to its end: its answer, and its work order closed.
TEST_F(ContainedInvoke, ABatchBesideAnAbortPageGoesOn) {
    serve_once(abort_pages::PAGES[0]);
    auto [status, lines] =
        drive("", R"({"id":1,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}}
{"id":2,"cmd":"insert_workorder","args":{"code":"GD1","n2n":"35010001","q":"q","a":"a"}}
{"id":3,"cmd":"close_today_workorders","async":true}
{"id":4,"cmd":"get_dashboard_username"}
{"id":5,"cmd":"get_dashboard_username"}
)");
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 5u);
    std::map<int, Json> by_id;
    for (const Json& l : lines) {
        by_id[l["id"].get<int>()] = l;
    }
    EXPECT_EQ(by_id[3], Json({{"id", 3}, {"ok", "成功关闭 1/1 个工单"}}));
    std::string name = by_id[4].value("err", "");
    EXPECT_TRUE(name == "未找到指定的元素" || name == "读取响应失败: " + std::string(abort_pages::ABORTED))
        << by_id[4];
    EXPECT_EQ(by_id[5], Json({{"id", 5}, {"ok", DISPLAY_NAME}}));
    EXPECT_EQ(sim->log_for("/admin/workorder/ajax_update").size(), 1u);
    auto closed = pg->superuser_query("SELECT isclose::text FROM \"staff01\" WHERE code = 'GD1'");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0][0], "1");
}

}  // namespace
