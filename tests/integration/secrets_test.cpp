// A staff member's whole day through vrk_invoke, good roads and failing ones, with a known platform
// password, AI key, session cookie and database password: none of them shows in standard output, standard
// error, any answer or error text, the database's tables or the server's log.
#include <app_fixture/app_fixture.hpp>
#include <temp_fixture/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;

// The simulator account's password, set in SetUp; it, the wrong password and the wrong AI key
// below are all among the strings searched for at the end of the test.
constexpr const char* PLATFORM_PASSWORD = "Pw-7c1f9e-secret";
constexpr const char* WRONG_PASSWORD = "Pw-wrong-5d2a7b";
// Put into AI_API_KEY for one run so the ticket creation fails on the AI's refusal; the real key
// is put back right after that run.
constexpr const char* WRONG_AI_KEY = "sk-wrong-9f8e7d6c5b4a39281706f5e4d3c2b1";

// Reads a whole file into one string; a file that cannot be opened reads as empty.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What one vrk_invoke run printed; answers holds only the standard output lines that start with
// {"id", parsed as JSON, in the order printed.
struct Output {
    std::string out;  // answers and the ticket creation's progress lines
    std::string err;
    std::vector<Json> answers;
};

// Runs vrk_invoke over the lines; `meanwhile` runs while its standard input is still open.
Output invoke(const std::string& input, const std::function<void()>& meanwhile = {}) {
    // popen gives only one direction, so standard output and error go to files in a fresh
    // directory and are read once the process has ended.
    const temp_fixture::TempDir tmp("vrk-secrets-");
    const std::string dir = tmp.str();
    const std::string cmd = std::string(VRK_INVOKE_PATH) + " > " + dir + "/out 2> " + dir + "/err";
    // "w" makes the pipe the child's standard input; with glibc the "e" marks this side
    // close-on-exec, so other children started later do not inherit it.
    FILE* in = popen(cmd.c_str(), "we");
    EXPECT_NE(in, nullptr);
    if (in == nullptr) {
        return {};
    }
    // All lines are written and flushed before `meanwhile`, so the child can already be working on
    // them; its input stays open, so it keeps running until pclose.
    std::fwrite(input.data(), 1, input.size(), in);
    std::fflush(in);
    if (meanwhile) {
        meanwhile();
    }
    // pclose closes the input, waits for the child and returns its status; a zero status is
    // expected on the failing roads as well as the good one.
    EXPECT_EQ(pclose(in), 0);
    // The files are read only after pclose, so the child has finished writing both.
    Output r{slurp(dir + "/out"), slurp(dir + "/err"), {}};
    std::istringstream lines(r.out);
    // Progress lines from ticket creation share standard output with the answers and are skipped
    // by the prefix test.
    for (std::string l; std::getline(lines, l);) {
        if (l.starts_with("{\"id\"")) {
            r.answers.push_back(Json::parse(l));
        }
    }
    return r;
}

// One request line, such as {"id":1,"cmd":"login","args":{...}} plus a newline; args defaults to
// an empty object for commands without arguments.
std::string line(int id, const std::string& cmd, Json args = Json::object()) {
    Json l = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    return l.dump() + "\n";
}

class Secrets : public app_fixture::AppTest {
protected:
    bool own_cluster() const override { return true; }  // restarts the server, reads its log
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The account's password is PLATFORM_PASSWORD, so login_args() with no argument is the
        // accepted login and WRONG_PASSWORD the refused one.
        sim->set_accounts(Json::array(
            {{{"username", USER}, {"password", PLATFORM_PASSWORD}, {"display_html", DISPLAY_NAME}}}));
        sim->set_cinemas(
            Json::array({{{"code", CINEMA_A}, {"name", "影城"}, {"id", "101"}, {"token", "tokA"}}}));
    }

    Json login_args(const char* password = PLATFORM_PASSWORD) const {
        return {{"username", USER}, {"password", password}};
    }

    // Every row of every table of the user's database, as text.
    std::string database_text() {
        std::string all;
        // Lists every table outside the system schemas; quote_ident makes each schema.table name
        // fit to splice into the next query.
        for (const auto& t :
             pg->superuser_query("SELECT quote_ident(table_schema) || '.' || quote_ident(table_name) "
                                 "FROM information_schema.tables WHERE table_schema NOT IN "
                                 "('pg_catalog', 'information_schema')")) {
            // t::text renders a whole row as one row literal; a null result reads as an empty
            // string.
            for (const auto& row : pg->superuser_query("SELECT t::text FROM " + *t.at(0) + " t")) {
                all += *t.at(0) + ": " + row.at(0).value_or("") + "\n";
            }
        }
        return all;
    }
};

TEST_F(Secrets, NoneInAnyOutputOrTheDatabase) {
    // The good road: refused and accepted login, a ticket, its row, the list, feedback, close and batches.
    std::string day = line(1, "login", login_args(WRONG_PASSWORD)) + line(2, "login", login_args()) +
                      line(3, "get_dashboard_username") +
                      line(4, "create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "屏幕不亮"}});
    // GD0 and GD1 are fed back and closed below; GD2 is left open for the failing roads.
    for (int i = 0; i < 3; ++i) {
        day += line(10 + i, "insert_workorder",
                    {{"code", "GD" + std::to_string(i)}, {"n2n", CINEMA_A}, {"q", "问题"}, {"a", "已处理"}});
    }
    day += line(20, "get_workorders", {{"range", "today"}}) +
           line(21, "feedback_workorder", {{"gdid", "GD0"}}) +
           line(22, "close_workorder", {{"gdid", "GD0"}}) +
           line(23, "feedback_selected_workorders", {{"gdids", {"GD1"}}}) +
           line(24, "close_selected_workorders", {{"gdids", {"GD1"}}}) +
           line(25, "feedback_and_close_today_workorders") + line(26, "feedback_today_workorders") +
           line(27, "close_today_workorders") + line(28, "get_workorders", {{"range", "month"}});
    // The day's 16 lines plus get_cookie give 17 answers, one per line.
    Output good = invoke(day + line(99, "get_cookie"));
    ASSERT_EQ(good.answers.size(), 17u) << good.out << good.err;
    // answers[3] is request 4, the ticket creation, whose answer is the simulator's first work
    // order id.
    EXPECT_EQ(good.answers[3]["ok"], sim->state()["workorders"][0]["id"]) << good.answers[3];
    // Index 12 is request 25: indexes 0 to 3 are requests 1 to 4, 4 to 6 are 10 to 12, and 7 to 15
    // are 20 to 28.
    EXPECT_EQ(good.answers[12], Json::parse(R"({"id":25,"ok":"成功反馈 1/1 个, 成功关闭 1/1 个"})"));
    const std::string cookie_string = good.answers.back()["ok"];
    // From "PHPSESSID=abc; path=/" this gives "PHPSESSID=abc" and then the value "abc"; requiring
    // at least 16 characters keeps a short value from being found by chance.
    const std::string cookie = cookie_string.substr(0, cookie_string.find(';'));
    const std::string cookie_value = cookie.substr(cookie.find('=') + 1);
    ASSERT_GE(cookie_value.size(), 16u) << cookie_string;
    // Everything shown except the get_cookie answer and what follows it, since that answer prints
    // the cookie on request.
    std::string shown = good.err + good.out.substr(0, good.out.rfind("{\"id\":99"));

    // The failing roads: platform, AI and database faults, a wrong AI key, a wrong database password.
    sim->set_fault(Json::array({{{"path", "/admin/workorder/ajax_update"}, {"reset_before_head", true}},
                                {{"path", "/admin/dashboard"}, {"cut_body", true}}}));
    sim->configure({{"ai_fault", "status_500"}});
    Output faults = invoke(line(1, "login", login_args()) + line(2, "get_dashboard_username") +
                           line(3, "feedback_workorder", {{"gdid", "GD2"}}) +
                           line(4, "close_selected_workorders", {{"gdids", {"GD2"}}}) +
                           line(5, "create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "q"}}));
    ASSERT_EQ(faults.answers.size(), 5u) << faults.out << faults.err;
    // answers[2] is the feedback on GD2, whose update has its connection reset before any response
    // head.
    EXPECT_TRUE(faults.answers[2].contains("err")) << faults.answers[2];
    // Cleared here so the later runs see only their own fault.
    sim->clear_faults();
    sim->configure({{"ai_fault", ""}});

    // The child started by popen inherits this environment.
    setenv("AI_API_KEY", WRONG_AI_KEY, 1);
    Output wrong_key = invoke(line(1, "login", login_args()) +
                              line(2, "create_ticket_command", {{"n2p", CINEMA_A}, {"massageQ", "q"}}));
    ASSERT_EQ(wrong_key.answers.size(), 2u) << wrong_key.out;
    EXPECT_TRUE(wrong_key.answers[1].contains("err")) << wrong_key.answers[1];
    setenv("AI_API_KEY", sim->ai_key.c_str(), 1);

    // Only the database password in the URL is wrong; answers[1] is get_workorders, the first
    // request that needs the database.
    setenv("DATABASE_URL", pg->database_url_with_password("Db-wrong-3e4f").c_str(), 1);
    Output wrong_db =
        invoke(line(1, "login", login_args()) + line(2, "get_workorders", {{"range", "today"}}) +
               line(3, "close_workorder", {{"gdid", "GD2"}}));
    ASSERT_EQ(wrong_db.answers.size(), 3u) << wrong_db.out;
    EXPECT_TRUE(wrong_db.answers[1]["err"].get<std::string>().starts_with("数据库连接失败: "))
        << wrong_db.answers[1];
    setenv("DATABASE_URL", pg->database_url().c_str(), 1);

    // The server restarted while a batch holds its connection: "connection error: " on standard error.
    // The first update's answer is held until the restart is over.
    sim->set_fault({{"path", "/admin/workorder/ajax_update"}, {"hold", true}});
    sim->clear_log();
    Output restarted =
        invoke(line(1, "login", login_args()) +
                   line(2, "insert_workorder", {{"code", "GD9"}, {"n2n", "c"}, {"q", "q"}, {"a", "a"}}) +
                   line(3, "close_selected_workorders", {{"gdids", {"GD2", "GD9"}}}),
               [this] {
                   // Waits at most 30 seconds for the held update to reach the simulator, so the
                   // restart falls while the batch is mid-way; on timeout the restart still
                   // happens and the assertions below report the outcome.
                   auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                   while (sim->log_for("/admin/workorder/ajax_update").empty() &&
                          std::chrono::steady_clock::now() < until) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                   }
                   // Restart before release: the held batch resumes only after its database
                   // connection has been cut.
                   pg->restart();
                   sim->release("/admin/workorder/ajax_update");
               });
    ASSERT_EQ(restarted.answers.size(), 3u) << restarted.out;
    EXPECT_TRUE(restarted.err.starts_with("connection error: ")) << restarted.err;

    // These runs never call get_cookie, so all of their output counts as shown.
    for (const Output* r : {&faults, &wrong_key, &wrong_db, &restarted}) {
        shown += r->out + r->err;
    }
    const std::string stored = database_text();
    const std::string server_log = slurp(pg->folder() + "/server.log");
    EXPECT_NE(stored.find("GD0"), std::string::npos) << stored;  // the dump holds the rows
    // A log holding the restart's message is the live one, so the secret checks below cannot pass
    // on an empty or stale file.
    EXPECT_NE(server_log.find("terminating connection"), std::string::npos) << server_log;

    const std::string secrets[] = {PLATFORM_PASSWORD, WRONG_PASSWORD, sim->ai_key,    WRONG_AI_KEY,
                                   cookie_value,      pg->password(), "Db-wrong-3e4f"};
    // Each secret is checked in all three places separately, so a failure names both the secret
    // and where it showed.
    for (const std::string& secret : secrets) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " shown in:\n" << shown;
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " stored in:\n" << stored;
        EXPECT_EQ(server_log.find(secret), std::string::npos) << secret << " in the server's log";
    }
}

}  // namespace
