/*
 * Integration tests for the five batch commands, which send feedback and close requests for work
 * orders to the simulated platform's update path and mark the matching staff01 rows. The Batch
 * fixture logs in, then clears the sent log, before each test. The helpers insert rows, list the
 * sent requests and read each row's flags as a "feedback close" pair. The tests check the counts
 * in the summary text, request order and duplicates, and the pause before each item. They also
 * check error texts when the selecting query or the database connection fails, and the argument
 * and session checks that run before any database or network work.
 */
#include "update_fixture.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace {

using update_test::UPDATE_PATH;
using update_test::UpdateTest;

// Every batch command, so the loops below can check behaviour shared by all five.
const char* const ALL_BATCHES[] = {"feedback_selected_workorders", "close_selected_workorders",
                                   "feedback_today_workorders", "close_today_workorders",
                                   "feedback_and_close_today_workorders"};

// Builds the argument object that the selected-id commands take, from a list of ids.
nlohmann::json ids(std::vector<std::string> list) {
    return {{"gdids", list}};
}

// Selected-id commands require a gdids array, so they get an empty one. Day commands get an empty
// object; for example, "close_today_workorders" gives {}.
nlohmann::json args_of(std::string_view command) {
    return command.find("selected") != std::string_view::npos ? ids({}) : nlohmann::json::object();
}

class Batch : public UpdateTest {
protected:
    // Login runs only when the base setup succeeded. Clearing the sent log afterwards keeps login
    // traffic out of sent().
    void SetUp() override {
        UpdateTest::SetUp();
        if (!HasFatalFailure()) {
            login_ok();
            forget_sent();
        }
    }
    // The answer text of a batch that must succeed.
    std::string summary(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        nlohmann::json v = ok(command, std::move(args));
        EXPECT_TRUE(v.is_string()) << v.dump();
        // A non-string answer has already failed the check above; returning an empty string lets
        // the caller's comparisons still run.
        return v.is_string() ? v.get<std::string>() : "";
    }
};

// A fresh process: neither slot holds anything until the test puts something in.
using BatchSession = UpdateTest;

// Batches with no rows succeed with 0/0 counts and send nothing. The row inserted with today=false
// shows that the day commands skip other days' rows.
TEST_F(Batch, EmptySelectionsAndDaysWithoutRowsAnswerZeroCounts) {
    insert_row("OLD", "x", 0, 0, /*today=*/false);
    EXPECT_EQ(summary("feedback_selected_workorders", ids({})), "成功反馈 0/0 个工单");
    EXPECT_EQ(summary("close_selected_workorders", ids({})), "成功关闭 0/0 个工单");
    EXPECT_EQ(summary("feedback_today_workorders"), "成功反馈 0/0 个工单");
    EXPECT_EQ(summary("close_today_workorders"), "成功关闭 0/0 个工单");
    EXPECT_EQ(summary("feedback_and_close_today_workorders"), "成功反馈 0/0 个, 成功关闭 0/0 个");
    EXPECT_EQ(sent(), std::vector<std::string>{});

    // Even an empty batch opens its connection.
    setenv("DATABASE_URL", "postgres://vrktools:pw@127.0.0.1:9/vrktools", 1);
    // Nothing listens at the DATABASE_URL port, so each command reports a connection error instead
    // of a 0/0 summary.
    for (const char* command : ALL_BATCHES) {
        EXPECT_TRUE(err(command, args_of(command)).starts_with("数据库连接失败: error connecting to server"))
            << command;
    }
}

TEST_F(Batch, SelectionsKeepOrderAndDuplicates) {
    insert("A", "答复A");
    insert("B", "答复B");
    // Each id is sent as its own request, in the given order, and repeats are sent again. An id
    // with no row is still sent and counted, which gives 4/4.
    EXPECT_EQ(summary("close_selected_workorders", ids({"B", "A", "B", "NOWHERE"})), "成功关闭 4/4 个工单");
    EXPECT_EQ(sent(), (std::vector<std::string>{"close_workorder B", "close_workorder A", "close_workorder B",
                                                "close_workorder NOWHERE"}));
    // "0 1" means not fed back but closed; A has one row whatever number of times it was sent.
    EXPECT_EQ(flags("A"), std::vector<std::string>{"0 1"});
    forget_sent();
    // Feedback for a repeated id sends the stored result once per occurrence and counts each one.
    EXPECT_EQ(summary("feedback_selected_workorders", ids({"A", "A"})), "成功反馈 2/2 个工单");
    EXPECT_EQ(sent(), (std::vector<std::string>{"confirm_feedback A: 答复A", "confirm_feedback A: 答复A"}));
    EXPECT_EQ(flags("A"), std::vector<std::string>{"1 1"});
    EXPECT_EQ(flags("B"), std::vector<std::string>{"0 1"});
}

// The lookup of a selected id that has no row (or two) ends the whole feedback batch; the close batch
// sends such an id and counts it.
TEST_F(Batch, UnknownIdEndsTheFeedbackBatchOnly) {
    insert("A");
    insert("B");
    // A second TWICE row makes the feedback lookup find two rows, which it rejects just as it
    // rejects a missing id.
    insert("TWICE");
    insert("TWICE");
    EXPECT_EQ(err("feedback_selected_workorders", ids({"A", "NOWHERE", "B"})),
              "查询反馈信息失败: query returned an unexpected number of rows");
    EXPECT_EQ(err("feedback_selected_workorders", ids({"TWICE"})),
              "查询反馈信息失败: query returned an unexpected number of rows");
    // Only A went out before NOWHERE ended the first batch, so B was never sent and stays
    // unmarked; the TWICE batch sent nothing.
    EXPECT_EQ(sent(), std::vector<std::string>{"confirm_feedback A: 已处理"});
    EXPECT_EQ(flags("A"), std::vector<std::string>{"1 0"});
    EXPECT_EQ(flags("B"), std::vector<std::string>{"0 0"});
    // The close batch needs no lookup, so the missing and the duplicated id are both sent and
    // counted, and both TWICE rows are marked closed.
    EXPECT_EQ(summary("close_selected_workorders", ids({"NOWHERE", "TWICE"})), "成功关闭 2/2 个工单");
    EXPECT_EQ(flags("TWICE"), (std::vector<std::string>{"0 1", "0 1"}));
}

TEST_F(Batch, MissingOrEmptyResultIsPassedOverAndSelectedAgain) {
    insert("A", "答复A");
    insert("EMPTY", "");
    insert_row("NULL", std::nullopt, 0, 0);
    // An empty or NULL result counts in the total but is not sent, giving 1/3. Those rows keep an
    // unset feedback flag, so the day command selects them again.
    EXPECT_EQ(summary("feedback_selected_workorders", ids({"EMPTY", "NULL", "A"})), "成功反馈 1/3 个工单");
    EXPECT_EQ(sent(), std::vector<std::string>{"confirm_feedback A: 答复A"});
    forget_sent();
    EXPECT_EQ(summary("feedback_today_workorders"), "成功反馈 0/2 个工单");  // A is done, not selected
    EXPECT_EQ(summary("feedback_today_workorders"), "成功反馈 0/2 个工单");
    EXPECT_EQ(sent(), std::vector<std::string>{});
    insert(" ", " ");  // blanks are a result and go out unchanged
    EXPECT_EQ(summary("feedback_today_workorders"), "成功反馈 1/3 个工单");
    // The blank result and id are sent form-encoded exactly as stored, next to an empty input_file
    // field and the act name.
    EXPECT_EQ(sim->log_for(UPDATE_PATH).at(0).body, "message=+&input_file%5B%5D=&id=+&act=confirm_feedback");
}

TEST_F(Batch, DayCommandsTakeTodaysRowsByTheirFlags) {
    insert_row("NEW", "甲", 0, 0);
    insert_row("NO_RESULT", "", 0, 0);
    insert_row("FED_OPEN", "乙", 1, 0);
    insert_row("CLOSED_UNFED", "丙", 0, 1);
    insert_row("DONE", "丁", 1, 1);
    insert_row("YESTERDAY", "戊", 0, 0, /*today=*/false);
    // Fed back earlier but still open: fed back again and counted in both.
    EXPECT_EQ(summary("feedback_and_close_today_workorders"), "成功反馈 3/4 个, 成功关闭 4/4 个");
    std::vector<std::string> s = sent();
    // Sorting compares the set of requests whatever their order; order is checked only within NEW
    // below.
    std::sort(s.begin(), s.end());
    EXPECT_EQ(s, (std::vector<std::string>{"close_workorder CLOSED_UNFED", "close_workorder FED_OPEN",
                                           "close_workorder NEW", "close_workorder NO_RESULT",
                                           "confirm_feedback CLOSED_UNFED: 丙",
                                           "confirm_feedback FED_OPEN: 乙", "confirm_feedback NEW: 甲"}));
    // Each row's feedback comes before its close.
    std::vector<std::string> order = sent();
    auto at = [&](const std::string& x) { return std::find(order.begin(), order.end(), x) - order.begin(); };
    EXPECT_LT(at("confirm_feedback NEW: 甲"), at("close_workorder NEW"));
    EXPECT_EQ(flags("NEW"), std::vector<std::string>{"1 1"});
    EXPECT_EQ(flags("NO_RESULT"), std::vector<std::string>{"0 1"});
    EXPECT_EQ(flags("YESTERDAY"), std::vector<std::string>{"0 0"});

    forget_sent();
    // Only NO_RESULT is still selected, because its feedback flag stays 0. It is closed again, and
    // its feedback is counted but not sent.
    EXPECT_EQ(summary("feedback_and_close_today_workorders"), "成功反馈 0/1 个, 成功关闭 1/1 个");
    EXPECT_EQ(sent(), std::vector<std::string>{"close_workorder NO_RESULT"});
    // No unclosed rows remain for close_today; NO_RESULT keeps feedback_today's total at one.
    EXPECT_EQ(summary("close_today_workorders"), "成功关闭 0/0 个工单");
    EXPECT_EQ(summary("feedback_today_workorders"), "成功反馈 0/1 个工单");
}

TEST_F(Batch, TodayCommandsOneStepEach) {
    insert_row("NEW", "甲", 0, 0);
    insert_row("FED_OPEN", "乙", 1, 0);
    insert_row("CLOSED_UNFED", "丙", 0, 1);
    insert_row("YESTERDAY", "戊", 0, 0, /*today=*/false);
    // close_today closes today's unclosed rows whatever their feedback flag, here NEW and
    // FED_OPEN. feedback_today feeds back today's unfed rows whatever their close flag, here NEW
    // and CLOSED_UNFED.
    EXPECT_EQ(summary("close_today_workorders"), "成功关闭 2/2 个工单");
    EXPECT_EQ(flags("FED_OPEN"), std::vector<std::string>{"1 1"});
    EXPECT_EQ(summary("feedback_today_workorders"), "成功反馈 2/2 个工单");
    EXPECT_EQ(flags("CLOSED_UNFED"), std::vector<std::string>{"1 1"});
    EXPECT_EQ(flags("NEW"), std::vector<std::string>{"1 1"});
    EXPECT_EQ(flags("YESTERDAY"), std::vector<std::string>{"0 0"});
    EXPECT_EQ(sent().size(), 4u);
}

// A row without a code cannot be sent or marked: it counts in the total only.
TEST_F(Batch, RowWithoutCodeIsPassedOver) {
    insert_row("A", "甲", 0, 0);
    // A direct INSERT is used because the insert helpers take a code; this row's code is NULL.
    pg->superuser_query("INSERT INTO staff01 (code, time, n2n, q, a) VALUES (NULL, now(), 'c', 'q', '乙')");
    // The NULL-code row raises every total by one and is never sent, so each later day command
    // still shows it in its total.
    EXPECT_EQ(summary("feedback_and_close_today_workorders"), "成功反馈 1/2 个, 成功关闭 1/2 个");
    EXPECT_EQ(summary("close_today_workorders"), "成功关闭 0/1 个工单");
    EXPECT_EQ(summary("feedback_today_workorders"), "成功反馈 0/1 个工单");
    EXPECT_EQ(sent(), (std::vector<std::string>{"confirm_feedback A: 甲", "close_workorder A"}));
}

// Any HTTP answer counts, even a 500 or a JSON body with code 0, as long as marking the row
// succeeds. A transport failure leaves the item uncounted, but the command still succeeds.
TEST_F(Batch, AnyAnswerCountsTransportErrorsAndFailedMarksDoNot) {
    for (const char* c : {"A", "B", "C"}) {
        insert(c);
    }
    sim->set_fault({{"path", UPDATE_PATH}, {"status", 500}, {"body", "<h1>500</h1>"}});
    EXPECT_EQ(summary("close_selected_workorders", ids({"A"})), "成功关闭 1/1 个工单");
    sim->set_fault({{"path", UPDATE_PATH}, {"body", R"({"code":0,"msg":"无权操作"})"}});
    EXPECT_EQ(summary("feedback_selected_workorders", ids({"A"})), "成功反馈 1/1 个工单");
    EXPECT_EQ(flags("A"), std::vector<std::string>{"1 1"});

    // The platform cannot be reached at all: everything passed over, the command still succeeds.
    sim->set_fault({{"path", UPDATE_PATH}, {"reset_before_head", true}});
    EXPECT_EQ(summary("feedback_and_close_today_workorders"), "成功反馈 0/2 个, 成功关闭 0/2 个");
    EXPECT_EQ(summary("close_selected_workorders", ids({"B", "C"})), "成功关闭 0/2 个工单");
    EXPECT_EQ(summary("feedback_selected_workorders", ids({"B"})), "成功反馈 0/1 个工单");
    sim->clear_faults();
    // Any failure to reach the platform is passed over the same way. PLATFORM_HOST is pointed back
    // at the simulator afterwards for the next step.
    setenv("PLATFORM_HOST", "127.255.255.254", 1);
    EXPECT_EQ(summary("close_today_workorders"), "成功关闭 0/2 个工单");
    setenv("PLATFORM_HOST", sim->address.c_str(), 1);

    // A failed feedback step does not stop the close step.
    sim->set_fault({{"path", UPDATE_PATH}, {"reset_before_head", true}, {"times", 1}});
    EXPECT_EQ(summary("feedback_and_close_today_workorders"), "成功反馈 1/2 个, 成功关闭 2/2 个");
    std::vector<std::string> b = flags("B"), c = flags("C");
    EXPECT_TRUE((b[0] == "0 1" && c[0] == "1 1") || (b[0] == "1 1" && c[0] == "0 1")) << b[0] << ", " << c[0];
}

TEST_F(Batch, AnsweredButNotMarkedIsNotCounted) {
    insert("D");
    // Every request is still sent and answered, but the row marks fail, so no count rises and D
    // stays selected for the combined command.
    refuse_updates();
    EXPECT_EQ(summary("close_selected_workorders", ids({"D"})), "成功关闭 0/1 个工单");
    EXPECT_EQ(summary("feedback_selected_workorders", ids({"D"})), "成功反馈 0/1 个工单");
    EXPECT_EQ(summary("feedback_and_close_today_workorders"), "成功反馈 0/1 个, 成功关闭 0/1 个");
    EXPECT_EQ(sent(), (std::vector<std::string>{"close_workorder D", "confirm_feedback D: 已处理",
                                                "confirm_feedback D: 已处理", "close_workorder D"}));
    EXPECT_EQ(flags("D"), std::vector<std::string>{"0 0"});
}

// Told by the platform's own clock: the first request of a batch arrives no sooner than 200 ms after the
// call, and each next one no sooner than 200 ms after the answer to the one before. The platform takes its
// time to answer, so a pause that ran beside the request (or after the item) shows.
TEST_F(Batch, EveryItemWaitsItsPauseFirst) {
    using std::chrono::microseconds;
    // 200 ms in microseconds, the least gap the test demands before each item.
    constexpr long long PAUSE_US = 200'000;
    // Each update answer is delayed 150 ms, so a pause that ran beside a request would leave a gap
    // shorter than PAUSE_US.
    sim->set_fault({{"path", UPDATE_PATH}, {"delay_ms", 150}});
    for (const char* command : {"close_selected_workorders", "feedback_and_close_today_workorders"}) {
        SCOPED_TRACE(command);
        bool selected = std::string_view(command).find("selected") != std::string_view::npos;
        // The combined day command needs today's rows. Selected ids need none, because the close
        // batch sends and counts them whether or not they exist.
        if (!selected) {
            insert("D1");
            insert("D2");
        }
        forget_sent();
        // Microseconds since the steady clock's epoch; this stamp is subtracted directly from the
        // logged received_us and answered_us stamps.
        long long called_us =
            std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        std::string answer = selected ? summary(command, ids({"A", "B", "C"})) : summary(command);
        EXPECT_EQ(answer, selected ? "成功关闭 3/3 个工单" : "成功反馈 2/2 个, 成功关闭 2/2 个");
        std::vector<sim_fixture::LoggedRequest> requests = sim->log_for(UPDATE_PATH);
        // The day command sends four requests: a feedback and then a close for each of D1 and D2.
        ASSERT_EQ(requests.size(), selected ? 3u : 4u);
        EXPECT_GE(requests[0].received_us - called_us, PAUSE_US);
        for (size_t i = 1; i < requests.size(); ++i) {
            ASSERT_GT(requests[i - 1].answered_us, 0) << i;
            // Confirms that the delay applied to every request, so the gaps measured below reflect
            // a pause and not a quick answer.
            EXPECT_GE(requests[i - 1].answered_us - requests[i - 1].received_us, 150'000) << i;
            // Within an item of feedback and close, the close follows the feedback's answer without a pause.
            bool next_item = selected || i % 2 == 0;
            if (next_item) {
                EXPECT_GE(requests[i].received_us - requests[i - 1].answered_us, PAUSE_US) << i;
            }
        }
    }
}

// With the table renamed, each selecting statement fails with the server's error under a
// per-command prefix. The selected close runs no such statement, so it still sends A and counts
// the failed mark as 0/1.
TEST_F(Batch, SelectingStatementFailures) {
    insert("A");
    pg->superuser_query("ALTER TABLE staff01 RENAME TO gone");
    const std::string missing = "db error: ERROR: relation \"staff01\" does not exist";
    EXPECT_EQ(err("feedback_today_workorders"), "查询今日未反馈工单失败: " + missing);
    EXPECT_EQ(err("close_today_workorders"), "查询今日未关闭工单失败: " + missing);
    EXPECT_EQ(err("feedback_and_close_today_workorders"), "查询今日未处理工单失败: " + missing);
    EXPECT_EQ(err("feedback_selected_workorders", ids({"A"})), "查询反馈信息失败: " + missing);
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(summary("close_selected_workorders", ids({"A"})), "成功关闭 0/1 个工单");
    EXPECT_EQ(sent(), std::vector<std::string>{"close_workorder A"});
}

// The server goes away while a batch holds its connection: the item under way and the later ones are sent
// but not marked, and the broken connection is reported on standard error.
using BatchServerRestarted = app_fixture::OwnServer<Batch>;

TEST_F(BatchServerRestarted, DatabaseRestartedInTheMiddleOfABatch) {
    for (const char* c : {"A", "B", "C", "D"}) {
        insert(c);
    }
    // The first update answer is given at once and later ones are held, so A is marked while B
    // waits. The restart then breaks the batch's connection.
    sim->set_fault({{"path", UPDATE_PATH}, {"hold", true}, {"after", 1}});
    testing::internal::CaptureStderr();
    std::future<shell::CallResult> running = start("close_selected_workorders", ids({"A", "B", "C", "D"}));
    wait_for_updates(2);  // A is marked; B's answer is held until the restart is over
    pg->restart();
    sim->release(UPDATE_PATH);
    shell::CallResult answer = running.get();
    std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answer.ok) << answer.text;
    // Only A counts; B, C and D are sent, but their marks fail on the broken connection. The raw
    // result text is the JSON-quoted summary.
    EXPECT_EQ(answer.text, "\"成功关闭 1/4 个工单\"");
    EXPECT_TRUE(stderr_text.starts_with("connection error: ")) << stderr_text;
    // The connection error printed to standard error must not contain the database password.
    EXPECT_EQ(stderr_text.find(pg->password()), std::string::npos);
    EXPECT_EQ(sent(), (std::vector<std::string>{"close_workorder A", "close_workorder B", "close_workorder C",
                                                "close_workorder D"}));
    EXPECT_EQ(flags("A"), std::vector<std::string>{"0 1"});
    for (const char* c : {"B", "C", "D"}) {
        EXPECT_EQ(flags(c), std::vector<std::string>{"0 0"}) << c;
    }
}

// The first answer is held over the restart, so A's mark fails as well. The lookup for the next id
// then fails on the broken connection and ends the batch with an error.
TEST_F(BatchServerRestarted, DatabaseRestartedInTheMiddleOfAFeedbackSelection) {
    for (const char* c : {"A", "B", "C"}) {
        insert(c);
    }
    sim->set_fault({{"path", UPDATE_PATH}, {"hold", true}});
    testing::internal::CaptureStderr();
    std::future<shell::CallResult> running = start("feedback_selected_workorders", ids({"A", "B", "C"}));
    wait_for_updates(1);  // A's answer is held until the restart is over
    pg->restart();
    sim->release(UPDATE_PATH);
    shell::CallResult answer = running.get();
    std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("查询反馈信息失败: ")) << answer.text;
    EXPECT_TRUE(stderr_text.starts_with("connection error: ")) << stderr_text;
    EXPECT_EQ(sent(), std::vector<std::string>{"confirm_feedback A: 已处理"});
    for (const char* c : {"A", "B", "C"}) {
        EXPECT_EQ(flags(c), std::vector<std::string>{"0 0"}) << c;
    }
}

// With no login, a malformed gdids still reports the argument problem, so arguments are checked
// before the session. With valid arguments, every command reports that no user is logged in.
TEST_F(BatchSession, ArgumentsAreReadBeforeTheSession) {
    for (const char* command : {"feedback_selected_workorders", "close_selected_workorders"}) {
        std::string c = command;
        EXPECT_EQ(err(command), "invalid arguments for command `" + c + "`: key `gdids` is missing");
        EXPECT_EQ(err(command, {{"gdids", "A"}}),
                  "invalid arguments for command `" + c +
                      "`: key `gdids` holds string, expected an array of strings");
        EXPECT_EQ(err(command, {{"gdids", {"A", 1}}}),
                  "invalid arguments for command `" + c +
                      "`: key `gdids` holds an array holding number, expected "
                      "an array of strings");
    }
    for (const char* command : ALL_BATCHES) {
        EXPECT_EQ(err(command, args_of(command)), "用户未登录") << command;
    }
    // The day commands read no arguments at all.
    EXPECT_EQ(err("close_today_workorders", {{"gdids", 5}}), "用户未登录");
}

// A cookie alone is not enough. With the user slot empty, every command still answers that no user
// is logged in, so the user slot is checked first.
TEST_F(BatchSession, TheUserSlotIsReadFirst) {
    app::replace(app::session_cookie_slot(), "PHPSESSID=x; path=/");
    for (const char* command : ALL_BATCHES) {
        EXPECT_EQ(err(command, args_of(command)), "用户未登录") << command;
    }
}

// With a user but no cookie, each command fails with the missing-cookie error. The unreachable
// DATABASE_URL would otherwise give a connection error, and no update request is sent.
TEST_F(BatchSession, UserWithoutCookie) {
    app::replace(app::session_user_slot(), USER);
    setenv("DATABASE_URL", "postgres://vrktools:pw@127.0.0.1:9/vrktools", 1);  // never reached
    for (const char* command : ALL_BATCHES) {
        EXPECT_EQ(err(command, args_of(command)), "未找到登录Cookie") << command;
    }
    EXPECT_EQ(sim->log_for(UPDATE_PATH).size(), 0u);
}

}  // namespace
