// Faults of the platform, the AI endpoint and the database, one table each: the text the user sees, that no
// row is marked whose action the platform did not answer (checked by the fixture at the end of every test),
// and that the next commands are served as usual.
#include "update_fixture.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using update_test::UPDATE_PATH;
using Json = nlohmann::json;

class Faults : public update_test::UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        sim->set_cinemas(
            Json::array({{{"code", CINEMA_A}, {"name", "影城"}, {"id", "101"}, {"token", "tokA"}}}));
        login_ok();
        insert("GD1");
        forget_sent();
    }

    // The platform and the table still serve: a dashboard read, a list and a feedback that marks.
    void still_serving(const std::string& why) {
        sim->clear_faults();
        sim->configure({{"ai_fault", ""}});
        EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME) << why;
        const int rows = std::stoi(*pg->superuser_query("SELECT count(*) FROM staff01").at(0).at(0));
        EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], rows) << why;
        insert("LATER");
        EXPECT_EQ(ok("feedback_workorder", {{"gdid", "LATER"}}), nullptr) << why;
        EXPECT_EQ(flags("LATER"), std::vector<std::string>{"1 0"}) << why;
        pg->superuser_query("DELETE FROM staff01 WHERE code = 'LATER'");
    }

    static Json args_of(const std::string& command) {
        if (command == "login") {
            return {{"username", USER}, {"password", PASSWORD}};
        }
        if (command == "create_ticket_command") {
            return {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}};
        }
        if (command == "close_selected_workorders") {
            return {{"gdids", {"GD1"}}};
        }
        if (command == "feedback_workorder" || command == "close_workorder") {
            return {{"gdid", "GD1"}};
        }
        return Json::object();
    }
};

// A page of about 10 MB with the wanted element at its end.
std::string big_page(const std::string& tail) {
    std::string page = "<html><body>";
    const std::string row = "<div class=\"row\"><span class=\"cell\">填充内容 filler text</span></div>\n";
    while (page.size() < 10'000'000) {
        page += row;
    }
    return page + tail + "</body></html>";
}

TEST_F(Faults, PlatformTransportFaults) {
    const std::string login_url = sim->https_url("/user/ajax_login");
    const std::string dashboard_url = sim->http_url("/admin/dashboard");
    const std::string admin_url =
        sim->http_url("/admin/evrk/n2nip?n2nip=&cinemacode=" + std::string(CINEMA_A));
    const std::string update_url = sim->https_url(UPDATE_PATH);
    struct Case {
        std::string command;
        std::string path;
        Json fault;
        std::string error;  // the whole text the user sees
    };
    const Case cases[] = {
        {"login",
         "/user/ajax_login",
         {{"reset_before_head", true}},
         "API请求失败: error sending request for url (" + login_url + ")"},
        {"login",
         "/user/ajax_login",
         {{"cut_body", true}},
         "解析API响应失败: request or response body error for url (" + login_url + ")"},
        {"login",
         "/user/ajax_login",
         {{"redirect_loop", true}},
         "API请求失败: error following redirect for url (" + login_url + ")"},
        {"get_dashboard_username",
         "/admin/dashboard",
         {{"reset_before_head", true}},
         "请求失败: error sending request for url (" + dashboard_url + ")"},
        {"get_dashboard_username",
         "/admin/dashboard",
         {{"cut_body", true}},
         "读取响应失败: request or response body error for url (" + dashboard_url + ")"},
        {"get_dashboard_username",
         "/admin/dashboard",
         {{"redirect_loop", true}},
         "请求失败: error following redirect for url (" + dashboard_url + ")"},
        {"create_ticket_command",
         "/admin/evrk/n2nip",
         {{"reset_before_head", true}},
         "error sending request for url (" + admin_url + ")"},
        {"create_ticket_command",
         "/admin/evrk/n2nip",
         {{"cut_body", true}},
         "request or response body error for url (" + admin_url + ")"},
        {"create_ticket_command",
         "/admin/evrk/n2nip",
         {{"redirect_loop", true}},
         "error following redirect for url (" + admin_url + ")"},
        {"feedback_workorder",
         UPDATE_PATH,
         {{"reset_before_head", true}},
         "远程反馈失败: error sending request for url (" + update_url + ")"},
        {"close_workorder",
         UPDATE_PATH,
         {{"cut_body", true}},
         "远程关闭失败: request or response body error for url (" + update_url + ")"},
    };
    for (const Case& c : cases) {
        const std::string why = c.command + " " + c.fault.dump();
        Json fault = c.fault;
        fault["path"] = c.path;
        sim->set_fault(fault);
        testing::internal::CaptureStdout();
        shell::CallResult a = call(c.command, args_of(c.command));
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(a.ok) << why;
        EXPECT_EQ(a.text, c.error) << why;
        EXPECT_TRUE(sim->state()["workorders"].empty()) << why;
        EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"}) << why;
        if (c.command == "login") {
            sim->clear_faults();
            login_ok();  // a failed login keeps the session; log in again to be sure of it
        }
        still_serving(why);
    }

    // A batch whose platform answers are cut: every item is sent, none counts, none is marked.
    sim->set_fault({{"path", UPDATE_PATH}, {"cut_body", true}});
    EXPECT_EQ(ok("close_selected_workorders", args_of("close_selected_workorders")), "成功关闭 0/1 个工单");
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
    still_serving("batch with cut answers");
}

// Answers of about 10 MB are read whole: the name at the end of a big dashboard, the admin page's edit link
// at its end, and a big answer to an update, which counts as an answer.
TEST_F(Faults, TenMegabytePages) {
    sim->set_fault({{"path", "/admin/dashboard"},
                    {"ctype", "text/html; charset=utf-8"},
                    {"body", big_page("<span class=\"username\">大页面</span>")}});
    EXPECT_EQ(ok("get_dashboard_username"), "大页面");

    sim->set_fault({{"path", "/admin/evrk/n2nip"},
                    {"ctype", "text/html; charset=utf-8"},
                    {"body", big_page("<a class=\"btn btn-info btn-xs m-bot5\" href=\"" +
                                      sim->http_url("/admin/evrk/edit?id=101") + "\">编辑</a>")}});
    testing::internal::CaptureStdout();
    Json id = ok("create_ticket_command", args_of("create_ticket_command"));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim->state()["workorders"].size(), 1u);
    EXPECT_EQ(id, sim->state()["workorders"][0]["id"]);

    sim->set_fault({{"path", UPDATE_PATH}, {"ctype", "text/html"}, {"body", big_page("")}});
    EXPECT_EQ(ok("feedback_workorder", args_of("feedback_workorder")), nullptr);
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"1 0"});
    sim->clear_faults();
    EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], 1);
}

// A slow platform holds no thread: while one feedback waits for its answer, other commands are answered.
TEST_F(Faults, SlowAnswersWhileOtherCommandsRun) {
    // Both answers are held until the other commands have been answered.
    sim->set_fault({{"path", UPDATE_PATH}, {"hold", true}});
    std::future<shell::CallResult> slow_feedback = start("feedback_workorder", args_of("feedback_workorder"));
    std::future<shell::CallResult> slow_close = start("close_workorder", args_of("close_workorder"));
    wait_for_updates(2);
    EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME);
    EXPECT_EQ(ok("get_workorders", {{"range", "month"}})["total"], 1);
    insert("GD2");
    EXPECT_EQ(ok("get_cookie").is_string(), true);
    EXPECT_EQ(slow_feedback.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});  // no mark before the answer
    sim->release(UPDATE_PATH);
    shell::CallResult fed = slow_feedback.get();
    shell::CallResult closed = slow_close.get();
    EXPECT_TRUE(fed.ok) << fed.text;
    EXPECT_TRUE(closed.ok) << closed.text;
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"1 1"});
}

// A platform whose certificate no trusted CA signed: every https request fails before anything is sent,
// with the address and no detail of the certificate; the staff pages over http still work.
TEST_F(Faults, UntrustedCertificate) {
    const std::string other_ca = sim->state_dir + "/other-ca.pem";
    const std::string make_ca = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + sim->state_dir +
                                "/other-ca.key -out " + other_ca +
                                " -days 1 -subj /CN=other-test-ca > /dev/null 2>&1";
    ASSERT_EQ(std::system(make_ca.c_str()), 0);
    setenv("SSL_CERT_FILE", other_ca.c_str(), 1);
    const std::string update_url = sim->https_url(UPDATE_PATH);
    EXPECT_EQ(err("feedback_workorder", args_of("feedback_workorder")),
              "远程反馈失败: error sending request for url (" + update_url + ")");
    EXPECT_EQ(ok("close_selected_workorders", args_of("close_selected_workorders")), "成功关闭 0/1 个工单");
    EXPECT_EQ(err("login", args_of("login")),
              "API请求失败: error sending request for url (" + sim->https_url("/user/ajax_login") + ")");
    testing::internal::CaptureStdout();
    std::string ticket = err("create_ticket_command", args_of("create_ticket_command"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ticket,
              "error sending request for url (" + sim->https_url("/cinema/workorder?token=tokA") + ")");
    EXPECT_TRUE(sim->log_for(UPDATE_PATH).empty());
    EXPECT_TRUE(sim->state()["workorders"].empty());
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
    EXPECT_EQ(ok("get_dashboard_username"), DISPLAY_NAME);  // http

    setenv("SSL_CERT_FILE", sim->ca_file.c_str(), 1);
    still_serving("trusted again");
}

// The AI endpoint's faults fail the creation after the platform accepted it; the order exists on the
// platform, nothing is written to the table.
TEST_F(Faults, AiEndpointFaults) {
    const std::string ai = sim->ai_endpoint_url();
    struct Case {
        std::string fault;
        std::string error;
    };
    const Case cases[] = {
        {"status_401", "HTTP status client error (401 Unauthorized) for url (" + ai + ")"},
        {"status_500", "HTTP status server error (500 Internal Server Error) for url (" + ai + ")"},
        {"html_body", "error decoding response body"},
        {"no_choices", "No response from AI."},
    };
    std::size_t created = 0;
    for (const Case& c : cases) {
        sim->configure({{"ai_fault", c.fault}});
        testing::internal::CaptureStdout();
        std::string text = err("create_ticket_command", args_of("create_ticket_command"));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, c.error) << c.fault;
        EXPECT_EQ(text.find(sim->ai_key), std::string::npos) << c.fault;
        EXPECT_EQ(sim->state()["workorders"].size(), ++created) << c.fault;
        EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], 1) << c.fault;
        still_serving(c.fault);
    }
}

// The database down when the program starts, stopped in the middle of a batch, and back again.
using FaultsServerStopped = app_fixture::OwnServer<Faults>;

TEST_F(FaultsServerStopped, DatabaseDownStoppedAndRestarted) {
    pg->stop();
    testing::internal::CaptureStderr();
    const std::string list = err("get_workorders", {{"range", "today"}});
    const std::string feedback = err("feedback_workorder", args_of("feedback_workorder"));
    const std::string close = err("close_workorder", args_of("close_workorder"));
    const std::string batch = err("feedback_selected_workorders", {{"gdids", {"GD1"}}});
    const std::string day = err("close_today_workorders");
    const std::string login = err("login", args_of("login"));
    testing::internal::GetCapturedStderr();
    for (const std::string& text : {list, feedback, close, batch, day, login}) {
        EXPECT_TRUE(text.starts_with("数据库连接失败: error connecting")) << text;
        EXPECT_EQ(text.find(pg->password()), std::string::npos) << text;
    }
    // close goes to the platform before it connects; the row cannot be marked
    EXPECT_EQ(sent(), std::vector<std::string>{"close_workorder GD1"});
    pg->start();
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
    still_serving("after the start");

    // Stopped for good while a batch holds its connection: later items are sent, not marked.
    for (const char* c : {"B1", "B2", "B3"}) {
        insert(c);
    }
    forget_sent();
    // B1 is answered and marked; B2's answer is held until the server has stopped.
    sim->set_fault({{"path", UPDATE_PATH}, {"hold", true}, {"after", 1}});
    testing::internal::CaptureStderr();
    std::future<shell::CallResult> running =
        start("close_selected_workorders", {{"gdids", {"B1", "B2", "B3"}}});
    wait_for_updates(2);
    pg->stop();
    sim->release(UPDATE_PATH);
    shell::CallResult answer = running.get();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "\"成功关闭 1/3 个工单\"");
    EXPECT_TRUE(errors.starts_with("connection error: ")) << errors;
    EXPECT_EQ(errors.find(pg->password()), std::string::npos);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"close_workorder B1", "close_workorder B2", "close_workorder B3"}));
    pg->start();
    EXPECT_EQ(flags("B1"), std::vector<std::string>{"0 1"});
    EXPECT_EQ(flags("B2"), std::vector<std::string>{"0 0"});
    EXPECT_EQ(flags("B3"), std::vector<std::string>{"0 0"});
    still_serving("after the restart");
}

}  // namespace
