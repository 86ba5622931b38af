// A scraped link holding a line feed or another control character writes no line of its own into the
// progress output: the character shows escaped in its line.
#include <app_fixture/app_fixture.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::json;

class ProgressLines : public app_fixture::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        sim->set_cinemas(Json::array(
            {{{"code", CINEMA_A}, {"name", "测试影城一号店"}, {"id", "101"}, {"token", "tokA1"}}}));
        login_ok();
    }
};

TEST_F(ProgressLines, ControlCharactersInAScrapedLinkShowEscaped) {
    const std::string link = sim->http_url("/admin/evrk/edit?id=101");
    // The page's parser already turns a carriage return into a line feed and other controls into U+FFFD;
    // the arguments reach the line as given: carriage return, an escape sequence, DEL, C1 (U+0085).
    sim->set_fault(
        {{"path", "/admin/evrk/n2nip"},
         {"body", "<a class=\"btn btn-info btn-xs m-bot5\" href=\"" + link + "\n伪造的一行\t\">编辑</a>"}});
    testing::internal::CaptureStdout();
    (void)call("create_ticket_command",
               {{"n2p", CINEMA_A}, {"massageQ", "a\nb\r\x1b[2J"}, {"mobile", "1\x01\x7f\xc2\x85"}});
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(out.starts_with(
        "n2n=" + std::string(CINEMA_A) +
        ",问题=a\\nb\\r\\x1b[2J, 手机=1\\x01\\x7f\\u0085\n开始获取平台id\n源码获取完成\n平台id" + link +
        "\\n伪造的一行\\t\n"))
        << out;
    EXPECT_EQ(out.find("\n伪造的一行"), std::string::npos) << out;
}

}  // namespace
