#include <app/session.hpp>
#include <app_fixture/app_fixture.hpp>

#include <gtest/gtest.h>

namespace {

using app_fixture::AppTest;

nlohmann::json order(const std::string& code, const std::string& a = "答复") {
    return {{"code", code}, {"n2n", "35010001"}, {"q", "问题 " + code}, {"a", a}};
}

class Workorders : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (!HasFatalFailure()) {
            login_ok();
        }
    }
    // Inserts a row with a chosen time, given as an SQL expression over the Shanghai day start D.
    void insert_at(const std::string& code, const std::string& time_expr) {
        pg->superuser_query(
            "INSERT INTO staff01 (code, time, n2n, q, a) SELECT '" + code + "', " + time_expr +
            ", 'c', 'q', 'a' FROM (SELECT date_trunc('day', now() AT TIME ZONE 'Asia/Shanghai') "
            "AS d) s");
    }
    std::vector<std::string> codes(const std::string& range) {
        std::vector<std::string> out;
        nlohmann::json list = ok("get_workorders", {{"range", range}});
        for (const auto& o : list["orders"]) {
            out.push_back(o["gdid"]);
        }
        return out;
    }
};

TEST_F(Workorders, InsertThenListNewestFirstWithRecordsByteForByte) {
    EXPECT_EQ(ok("get_workorders", {{"range", "today"}}),
              nlohmann::json::parse(R"({"orders":[],"total":0})"));
    EXPECT_EQ(call("insert_workorder", order("GD1", "")).text, "null");
    EXPECT_EQ(call("insert_workorder", order("GD2")).text, "null");
    EXPECT_EQ(call("insert_workorder", order("GD2")).text, "null");  // the same code again is a further row
    // Older than every row above by construction, however long the calls above took.
    pg->superuser_query(
        "INSERT INTO staff01 (code, time, n2n, q, a) SELECT 'GD0', min(time) - interval '1 millisecond', "
        "'c', 'q', NULL FROM staff01");

    shell::CallResult a = call("get_workorders", {{"range", "today"}});
    ASSERT_TRUE(a.ok) << a.text;
    nlohmann::json list = nlohmann::json::parse(a.text);
    ASSERT_EQ(list["total"], 4);
    std::vector<std::string> got;
    for (const auto& o : list["orders"]) {
        got.push_back(o["gdid"]);
    }
    // GD2 twice at the same moment or one after the other, then GD1, then the older GD0
    EXPECT_EQ(got, (std::vector<std::string>{"GD2", "GD2", "GD1", "GD0"}));
    EXPECT_NE(
        a.text.find(R"({"gdid":"GD1","n2n":"35010001","messageq":"问题 GD1","messagea":"","iscreate":0,)"
                    R"("isfeedback":0,"isclose":0})"),
        std::string::npos)
        << a.text;
    EXPECT_NE(a.text.find(R"("gdid":"GD0","n2n":"c","messageq":"q","messagea":null,)"), std::string::npos)
        << a.text;
    EXPECT_EQ(codes("month"), got);
}

// Only the five letters "month" choose the month; any other text, however close, lists today alone. The
// month holds a row that today does not: an earlier day of this month, or on its first day the next day.
TEST_F(Workorders, RangeMonthIsExactEverythingElseIsToday) {
    insert_at("TODAY", "d + interval '1 hour'");
    insert_at("LAST_MONTH", "date_trunc('month', d) - interval '1 day'");
    insert_at("THIS_MONTH",
              "CASE WHEN d = date_trunc('month', d) THEN d + interval '1 day' + interval '1 hour' "
              "ELSE date_trunc('month', d) END");
    std::vector<std::string> month = codes("month");
    std::sort(month.begin(), month.end());
    EXPECT_EQ(month, (std::vector<std::string>{"THIS_MONTH", "TODAY"}));
    for (const char* r :
         {"today", "Month", "MONTH", " month", "month ", "\tmonth", "month\n", "mon", "months", ""}) {
        EXPECT_EQ(codes(r), std::vector<std::string>{"TODAY"}) << "range \"" << r << "\"";
    }
}

TEST_F(Workorders, DayWindowOnAShanghaiServer) {
    insert_at("LAST_SECOND_OF_YESTERDAY", "d - interval '1 second'");
    insert_at("FIRST_SECOND_OF_TODAY", "d");
    insert_at("LAST_SECOND_OF_TODAY", "d + interval '1 day' - interval '1 second'");
    insert_at("FIRST_SECOND_OF_TOMORROW", "d + interval '1 day'");
    std::vector<std::string> c = codes("today");
    std::sort(c.begin(), c.end());
    EXPECT_EQ(c, (std::vector<std::string>{"FIRST_SECOND_OF_TODAY", "LAST_SECOND_OF_TODAY"}));
}

class UtcServer : public Workorders {
    std::string time_zone() const override { return "UTC"; }
};

// The stored time is the server's wall clock (UTC here) while the window is Shanghai's, so a row inserted
// now is listed only while the two calendars show the same date (08:00 to 24:00 Shanghai time).
TEST_F(UtcServer, RowsAreStoredInTheServersZoneAndCompareAsStored) {
    EXPECT_EQ(call("insert_workorder", order("NOW")).text, "null");
    auto same_day = pg->superuser_query(
        "SELECT (now() AT TIME ZONE 'UTC')::date = (now() AT TIME ZONE 'Asia/Shanghai')::date");
    bool listed = !codes("today").empty();
    EXPECT_EQ(listed, same_day.at(0).at(0) == "t");
    auto stored = pg->superuser_query(
        "SELECT abs(extract(epoch FROM time - (now() AT TIME ZONE 'UTC'))) < 60 FROM staff01");
    EXPECT_EQ(stored.at(0).at(0), "t");

    insert_at("FIRST_SECOND_OF_TODAY", "d");
    insert_at("LAST_SECOND_OF_YESTERDAY", "d - interval '1 second'");
    std::vector<std::string> c = codes("today");
    EXPECT_NE(std::find(c.begin(), c.end(), "FIRST_SECOND_OF_TODAY"), c.end());
    EXPECT_EQ(std::find(c.begin(), c.end(), "LAST_SECOND_OF_YESTERDAY"), c.end());
}

TEST_F(Workorders, ServerRefusalsAndBrokenTables) {
    std::string too_long(256, 'x');
    std::string e = err("insert_workorder", order(too_long));
    EXPECT_EQ(e, "插入工单失败: db error: ERROR: value too long for type character varying(255)");
    e = err("insert_workorder", {{"code", "c"}, {"n2n", std::string(300, 'n')}, {"q", "q"}, {"a", "a"}});
    EXPECT_TRUE(e.starts_with("插入工单失败: db error: ERROR: value too long")) << e;
    EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], 0);

    pg->superuser_query("INSERT INTO staff01 (code, time, n2n, q, a) VALUES ('BAD', now(), NULL, 'q', 'a')");
    e = err("get_workorders", {{"range", "today"}});
    EXPECT_TRUE(e.starts_with("查询工单失败: error deserializing column 1")) << e;

    pg->superuser_query("DROP TABLE staff01");
    EXPECT_EQ(err("get_workorders", {{"range", "today"}}),
              "查询工单失败: db error: ERROR: relation \"staff01\" does not exist");
    EXPECT_TRUE(err("insert_workorder", order("x")).starts_with("插入工单失败: db error: ERROR: relation"));
}

using WorkordersServerStopped = app_fixture::OwnServer<Workorders>;

TEST_F(WorkordersServerStopped, ServerStoppedBeforeACommandConnects) {
    pg->stop();
    testing::internal::CaptureStderr();
    std::string e = err("get_workorders", {{"range", "today"}});
    std::string e2 = err("insert_workorder", order("x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(e.starts_with("数据库连接失败: error connecting to server")) << e;
    EXPECT_TRUE(e2.starts_with("数据库连接失败: error connecting to server")) << e2;
    EXPECT_EQ(e.find(pg->password()), std::string::npos);
    pg->start();
    EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], 0);
}

TEST_F(AppTest, WithoutLoginNeitherCommandConnects) {
    setenv("DATABASE_URL", "postgres://vrktools:pw@127.0.0.1:9/vrktools", 1);
    EXPECT_EQ(err("get_workorders", {{"range", "today"}}), "用户未登录");
    EXPECT_EQ(err("insert_workorder", order("x")), "用户未登录");
    std::string e = err("insert_workorder", {{"code", "x"}, {"n2n", 1}, {"q", "q"}});
    EXPECT_NE(e.find("`n2n`"), std::string::npos) << e;
}

}  // namespace
