/*
 * Runs feedback_workorder and close_workorder through the app's command calls against the staff01
 * table and the platform simulator, then compares what the platform logged (sent(), the raw update
 * log) with the row flags (flags()). Single logs in during SetUp and then empties the simulator
 * log, so each test starts with a live session and no recorded requests. SingleSession starts from
 * a bare process and fills the user or cookie slot by hand. The tests pin down the order of steps
 * inside each command: feedback reads its row's result first, then needs the cookie, sends, and
 * only then sets isfeedback. Close sends first, then connects and sets isclose on every row of the
 * code. Any failure before or during the mark leaves the flags at 0.
 */
#include "update_fixture.hpp"

namespace {

using update_test::UpdateTest;

class Single : public UpdateTest {
protected:
    // The login runs only when the base setup produced no fatal failure, since it needs the
    // running simulator and database. forget_sent then empties the log, so the login traffic never
    // shows in sent() or in the log counts.
    void SetUp() override {
        UpdateTest::SetUp();
        if (!HasFatalFailure()) {
            login_ok();
            forget_sent();
        }
    }
    // A database URL that the tests expect every connection to fail on, as the "error connecting"
    // checks show.
    std::string unreachable_database() const { return "postgres://vrktools:pw@127.0.0.1:9/vrktools"; }
};

// A fresh process: neither slot holds anything. A cookie or a user alone is put in by hand, as a login that
// the platform refused (cookie only) or a database created elsewhere (user only) would leave it.
using SingleSession = UpdateTest;

// platform_order creates a real order on the simulator, so its state can show fed_back and the
// feedback text. forget_sent drops the create request from the log.
TEST_F(Single, FeedbackSendsTheStoredResultThenMarks) {
    std::string id = platform_order();
    forget_sent();
    // The result holds '&', a space and non-ASCII text to check the form encoding: the body below
    // shows UTF-8 percent-escapes, '+' for spaces and %26 for '&'.
    insert(id, "已更换灯泡 & 复位");
    // A successful command answers JSON null.
    EXPECT_EQ(call("feedback_workorder", {{"gdid", id}}).text, "null");
    auto requests = sim->log_for(update_test::UPDATE_PATH);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].scheme, "https");
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body,
              "message=%E5%B7%B2%E6%9B%B4%E6%8D%A2%E7%81%AF%E6%B3%A1+%26+%E5%A4%8D%E4%BD%8D&"
              "input_file%5B%5D=&id=" +
                  id + "&act=confirm_feedback");
    EXPECT_EQ(flags(id), std::vector<std::string>{"1 0"});
    nlohmann::json w = platform_state(id);
    EXPECT_EQ(w["fed_back"], true);
    EXPECT_EQ(w["feedback"], "已更换灯泡 & 复位");
    EXPECT_EQ(w["closed"], false);

    EXPECT_EQ(call("close_workorder", {{"gdid", id}}).text, "null");
    // The close body carries no message, and id comes before act.
    EXPECT_EQ(sim->log_for(update_test::UPDATE_PATH).at(1).body, "id=" + id + "&act=close_workorder");
    EXPECT_EQ(flags(id), std::vector<std::string>{"1 1"});
    EXPECT_EQ(platform_state(id)["closed"], true);

    // Done again: sent again, flags stay 1.
    EXPECT_EQ(call("feedback_workorder", {{"gdid", id}}).text, "null");
    EXPECT_EQ(call("close_workorder", {{"gdid", id}}).text, "null");
    // Two feedbacks plus two closes make 4 requests: an already-marked row is sent again, not
    // skipped.
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(flags(id), std::vector<std::string>{"1 1"});
}

TEST_F(Single, EmptyOrNullResultIsSentEmptyAndMarked) {
    insert("EMPTY", "");
    // A NULL result goes out as an empty message, the same as the empty string of EMPTY.
    insert_row("NULL", std::nullopt, 0, 0);
    insert("", "空号");  // an empty id is not refused either
    for (const char* id : {"EMPTY", "NULL", ""}) {
        EXPECT_EQ(call("feedback_workorder", {{"gdid", id}}).text, "null") << id;
        EXPECT_EQ(flags(id), std::vector<std::string>{"1 0"}) << id;
    }
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "confirm_feedback EMPTY: ", "confirm_feedback NULL: ", "confirm_feedback : 空号"}));
    EXPECT_EQ(sim->log_for(update_test::UPDATE_PATH).at(0).body,
              "message=&input_file%5B%5D=&id=EMPTY&act=confirm_feedback");
    // Close also accepts the empty id and marks its row.
    EXPECT_EQ(call("close_workorder", {{"gdid", ""}}).text, "null");
    EXPECT_EQ(flags(""), std::vector<std::string>{"1 1"});
}

TEST_F(Single, CloseMarksEveryRowOfTheIdAndAnIdWithoutRowStillGoesOut) {
    insert("TWICE");
    insert("TWICE");
    insert("OTHER");
    // Both TWICE rows get isclose; OTHER keeps 0 0.
    EXPECT_EQ(call("close_workorder", {{"gdid", "TWICE"}}).text, "null");
    EXPECT_EQ(flags("TWICE"), (std::vector<std::string>{"0 1", "0 1"}));
    // NOWHERE has no row, yet the request goes out and the command still answers null.
    EXPECT_EQ(call("close_workorder", {{"gdid", "NOWHERE"}}).text, "null");
    EXPECT_EQ(sent(), (std::vector<std::string>{"close_workorder TWICE", "close_workorder NOWHERE"}));
    EXPECT_EQ(flags("OTHER"), std::vector<std::string>{"0 0"});
}

// Whatever the platform answers counts: an error status, a refusal in the body, a login page after an
// expired session.
TEST_F(Single, AnyAnswerOfThePlatformCounts) {
    // Each fault gets its own id (GD1 to GD4), so each flags() check sees only its own row.
    const nlohmann::json faults[] = {
        {{"path", update_test::UPDATE_PATH}, {"status", 500}, {"body", "<h1>Internal Server Error</h1>"}},
        {{"path", update_test::UPDATE_PATH}, {"body", R"({"code":0,"msg":"无权操作"})"}},
        {{"path", update_test::UPDATE_PATH}, {"status", 404}, {"body", ""}},
        {{"path", update_test::UPDATE_PATH}, {"redirect_to_login", true}},
    };
    int n = 0;
    for (const auto& fault : faults) {
        std::string id = "GD" + std::to_string(++n);
        insert(id);
        sim->set_fault(fault);
        EXPECT_EQ(call("feedback_workorder", {{"gdid", id}}).text, "null") << fault.dump();
        EXPECT_EQ(call("close_workorder", {{"gdid", id}}).text, "null") << fault.dump();
        EXPECT_EQ(flags(id), std::vector<std::string>{"1 1"}) << fault.dump();
    }
    // Two login GETs: the feedback and the close of the redirect case each followed it once.
    EXPECT_EQ(sim->log_for("/user/login").size(), 2u);  // the redirect was followed, with a GET
}

// Every failure here comes before the platform is contacted, so nothing is sent and no row
// changes. Zero rows and two rows give the same query error, because feedback needs exactly one
// result.
TEST_F(Single, FeedbackFailuresBeforeThePlatform) {
    insert("TWICE");
    insert("TWICE");
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "NOWHERE"}}),
              "查询反馈信息失败: query returned an unexpected number of rows");
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "TWICE"}}),
              "查询反馈信息失败: query returned an unexpected number of rows");
    EXPECT_EQ(err("feedback_workorder", nlohmann::json::object()),
              "invalid arguments for command `feedback_workorder`: key `gdid` is missing");
    EXPECT_EQ(
        err("feedback_workorder", {{"gdid", 7}}),
        "invalid arguments for command `feedback_workorder`: key `gdid` holds number, expected a string");

    // DATABASE_URL is restored straight after, so flags() and the teardown check can still reach
    // the database.
    setenv("DATABASE_URL", unreachable_database().c_str(), 1);
    EXPECT_TRUE(
        err("feedback_workorder", {{"gdid", "TWICE"}}).starts_with("数据库连接失败: error connecting"));
    setenv("DATABASE_URL", pg->database_url().c_str(), 1);

    // Renaming the table makes the query fail. Renaming it back lets the later flags() call and
    // the teardown query run.
    pg->superuser_query("ALTER TABLE staff01 RENAME TO gone");
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "TWICE"}}),
              "查询反馈信息失败: db error: ERROR: relation \"staff01\" does not exist");
    pg->superuser_query("ALTER TABLE gone RENAME TO staff01");

    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(flags("TWICE"), (std::vector<std::string>{"0 0", "0 0"}));
}

// Each transport stage gives its error text behind the command's own prefix, and the flags stay 0
// 0 after every case.
TEST_F(Single, PlatformFailuresLeaveTheRowUnmarked) {
    insert("GD1");
    const std::string url = sim->https_url(update_test::UPDATE_PATH);
    struct Case {
        nlohmann::json fault;
        std::string stage;
    };
    const Case cases[] = {
        {{{"reset_before_head", true}}, "error sending request for url (" + url + ")"},
        {{{"redirect_loop", true}}, "error following redirect for url (" + url + ")"},
        {{{"cut_body", true}}, "request or response body error for url (" + url + ")"},
    };
    for (const auto& c : cases) {
        nlohmann::json fault = c.fault;
        fault["path"] = update_test::UPDATE_PATH;
        // The same fault applies to both the feedback and the close that follow it.
        sim->set_fault(fault);
        EXPECT_EQ(err("feedback_workorder", {{"gdid", "GD1"}}), "远程反馈失败: " + c.stage);
        EXPECT_EQ(err("close_workorder", {{"gdid", "GD1"}}), "远程关闭失败: " + c.stage);
        EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
    }
    sim->clear_faults();

    // PLATFORM_HOST replaces the host the requests go to.
    setenv("PLATFORM_HOST", "127.255.255.254", 1);  // nothing listens there
    EXPECT_EQ(
        err("close_workorder", {{"gdid", "GD1"}}),
        "远程关闭失败: error sending request for url (https://127.255.255.254/admin/workorder/ajax_update)");
    // An empty host cannot form a URL, so the command fails while building the request.
    setenv("PLATFORM_HOST", "", 1);
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "GD1"}}), "远程反馈失败: builder error");
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
}

// A trigger makes every UPDATE fail after the platform has already answered. Both actions appear
// in sent(), yet neither flag is set.
TEST_F(Single, MarkFailsAfterThePlatformAnswered) {
    insert("GD1");
    refuse_updates();
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "GD1"}}),
              "更新数据库失败: db error: ERROR: updates refused");
    EXPECT_EQ(err("close_workorder", {{"gdid", "GD1"}}), "关闭工单失败: db error: ERROR: updates refused");
    EXPECT_EQ(sent(), (std::vector<std::string>{"confirm_feedback GD1: 已处理", "close_workorder GD1"}));
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
}

// The close request is logged even though the database cannot be reached, so close connects only
// after sending.
TEST_F(Single, CloseConnectsOnlyAfterThePlatformAnswered) {
    insert("GD1");
    setenv("DATABASE_URL", unreachable_database().c_str(), 1);
    EXPECT_TRUE(err("close_workorder", {{"gdid", "GD1"}}).starts_with("数据库连接失败: error connecting"));
    EXPECT_EQ(sent(), std::vector<std::string>{"close_workorder GD1"});
    setenv("DATABASE_URL", pg->database_url().c_str(), 1);
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
}

// Feedback checks the user first and close checks the cookie first; in both cases nothing reaches
// the platform.
TEST_F(SingleSession, NeitherUserNorCookie) {
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "GD1"}}), "用户未登录");
    EXPECT_EQ(err("close_workorder", {{"gdid", "GD1"}}), "未找到登录Cookie");
    EXPECT_EQ(sim->log_for(update_test::UPDATE_PATH).size(), 0u);
}

TEST_F(SingleSession, CookieWithoutUser) {
    // Only the cookie slot is filled; the user slot stays empty.
    app::replace(app::session_cookie_slot(), "PHPSESSID=stale; path=/; HttpOnly");
    setenv("DATABASE_URL", "postgres://vrktools:pw@127.0.0.1:9/vrktools", 1);  // never reached
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "GD1"}}), "用户未登录");
    EXPECT_EQ(sim->log_for(update_test::UPDATE_PATH).size(), 0u);
    // The close goes out first and is answered; only then is the missing user found.
    EXPECT_EQ(err("close_workorder", {{"gdid", "GD1"}}), "用户未登录");
    auto requests = sim->log_for(update_test::UPDATE_PATH);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "id=GD1&act=close_workorder");
    std::string cookie = requests[0].header("Cookie").value_or("");
    // Only the name=value pieces go out, and their order is not fixed, so both orders are
    // accepted.
    EXPECT_TRUE(cookie == "PHPSESSID=stale; path=/" || cookie == "path=/; PHPSESSID=stale") << cookie;
}

TEST_F(SingleSession, UserWithoutCookie) {
    // With no login in this fixture, the table is created here and given to the vrktools role so
    // that the app's connection can use it.
    app::replace(app::session_user_slot(), USER);
    pg->superuser_query(
        "CREATE TABLE staff01 (id SERIAL PRIMARY KEY, code VARCHAR(255), time TIMESTAMP, n2n VARCHAR(255), "
        "q TEXT, a TEXT, isfeedback INTEGER DEFAULT 0, isclose INTEGER DEFAULT 0); "
        "ALTER TABLE staff01 OWNER TO vrktools");
    insert("GD1");
    // The row is read before the cookie is missed: a missing row still shows first.
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "NOWHERE"}}),
              "查询反馈信息失败: query returned an unexpected number of rows");
    // The row exists here, so feedback gets past the query and then fails on the missing cookie
    // before sending anything.
    EXPECT_EQ(err("feedback_workorder", {{"gdid", "GD1"}}), "未找到登录Cookie");
    EXPECT_EQ(err("close_workorder", {{"gdid", "GD1"}}), "未找到登录Cookie");
    EXPECT_EQ(sim->log_for(update_test::UPDATE_PATH).size(), 0u);
    EXPECT_EQ(flags("GD1"), std::vector<std::string>{"0 0"});
}

}  // namespace
