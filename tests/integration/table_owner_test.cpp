// The server cuts identifiers at 63 bytes, so two user names that share their first 63 bytes name one
// table. The table carries the full name of the user it was made for, and no other user reaches it.
#include "update_fixture.hpp"

#include <app/store/statements.hpp>

#include <map>

namespace {

using update_test::UPDATE_PATH;
using update_test::UpdateTest;

const std::string ANOTHER_USERS_TABLE = "该表属于另一个用户";

const std::string ALICE = "staff_" + std::string(57, 'q') + "_alice";
const std::string BOB = "staff_" + std::string(57, 'q') + "_bob";
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}
const std::string WORK = repeat("工", 21);  // exactly 63 bytes: the cut of WORK_X
const std::string WORK_X = WORK + "x";
// 61 bytes, and the cut of SHORT_CUT + "工" (64 bytes), whose 22nd character would straddle byte 63.
const std::string SHORT_CUT = "a" + repeat("工", 20);

class TableOwner : public UpdateTest {
protected:
    nlohmann::json creds(const std::string& user) { return {{"username", user}, {"password", "pw"}}; }
    void set_accounts(const std::vector<std::string>& users) {
        nlohmann::json accounts = nlohmann::json::array();
        for (const auto& u : users) {
            accounts.push_back({{"username", u}, {"password", "pw"}});
        }
        sim->set_accounts(accounts);
    }
    // The table's comment by table name, NULL as nothing.
    std::map<std::string, std::optional<std::string>> comments() {
        std::map<std::string, std::optional<std::string>> out;
        for (const auto& row : pg->superuser_query(
                 "SELECT c.relname::text, d.description FROM pg_class c "
                 "JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public' "
                 "LEFT JOIN pg_description d ON d.objoid = c.oid AND d.objsubid = 0 WHERE c.relkind = 'r'")) {
            out[*row.at(0)] = row.at(1);
        }
        return out;
    }
    // A work-order table as made by hand: the program's columns, its owner, no recorded name.
    void make_unrecorded_table(const std::string& name) {
        pg->superuser_query(
            "CREATE TABLE \"" + name +
            "\" (id SERIAL PRIMARY KEY, code VARCHAR(255), time TIMESTAMP, n2n VARCHAR(255), q TEXT, "
            "a TEXT, isfeedback INTEGER DEFAULT 0, isclose INTEGER DEFAULT 0); "
            "ALTER TABLE \"" +
            name + "\" OWNER TO vrktools");
    }
    std::vector<std::string> rows_of(const std::string& cut) {
        std::vector<std::string> out;
        for (const auto& row : pg->superuser_query(
                 "SELECT code || ' ' || isfeedback || ' ' || isclose FROM \"" + cut + "\" ORDER BY id")) {
            out.push_back(*row.at(0));
        }
        return out;
    }
};

// Whichever of two such users logs in first owns the table; the other's login is refused, and neither its
// list nor any of its commands reads or changes the first user's orders in the table, and no command that
// takes its orders from the table sends anything to the platform.
TEST_F(TableOwner, ASecondUserWithTheSameCutNameIsRefusedEverywhere) {
    struct Case {
        std::string first, second;
    } cases[] = {{ALICE, BOB},
                 {BOB, ALICE},
                 {WORK, WORK_X},
                 {WORK_X, WORK},
                 {SHORT_CUT, SHORT_CUT + "工"},
                 {SHORT_CUT + "工", SHORT_CUT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        const std::string cut = app::store::stored_table_name(c.first);
        ASSERT_EQ(cut, app::store::stored_table_name(c.second));
        set_accounts({c.first, c.second});

        EXPECT_EQ(ok("login", creds(c.first))["message"], "用户 " + c.first + " 的表已创建");
        std::string id = platform_order();
        ASSERT_FALSE(id.empty());
        insert(id);
        sim->clear_log();

        EXPECT_EQ(err("login", creds(c.second)), "创建表时出错: " + ANOTHER_USERS_TABLE);
        EXPECT_EQ(err("get_workorders", {{"range", "today"}}), ANOTHER_USERS_TABLE);
        EXPECT_EQ(err("get_workorders", {{"range", "month"}}), ANOTHER_USERS_TABLE);
        EXPECT_EQ(err("insert_workorder", {{"code", "B1"}, {"n2n", CINEMA_A}, {"q", "q"}, {"a", "a"}}),
                  ANOTHER_USERS_TABLE);
        EXPECT_EQ(err("feedback_workorder", {{"gdid", id}}), ANOTHER_USERS_TABLE);
        EXPECT_EQ(err("feedback_selected_workorders", {{"gdids", {id}}}), ANOTHER_USERS_TABLE);
        EXPECT_EQ(err("close_selected_workorders", {{"gdids", {id}}}), ANOTHER_USERS_TABLE);
        for (const char* day :
             {"feedback_today_workorders", "close_today_workorders", "feedback_and_close_today_workorders"}) {
            EXPECT_EQ(err(day), ANOTHER_USERS_TABLE) << day;
        }

        EXPECT_TRUE(sim->log_for(UPDATE_PATH).empty());
        nlohmann::json remote = platform_state(id);
        EXPECT_EQ(remote["closed"], false) << remote.dump();
        EXPECT_EQ(remote["fed_back"], false) << remote.dump();
        EXPECT_EQ(rows_of(cut), std::vector<std::string>{id + " 0 0"});
        EXPECT_EQ(comments(), (std::map<std::string, std::optional<std::string>>{{cut, c.first}}));

        // Closing one id asks the platform before the table is looked at, as with any user; the row is
        // not marked.
        EXPECT_EQ(err("close_workorder", {{"gdid", id}}), ANOTHER_USERS_TABLE);
        EXPECT_EQ(sent(), std::vector<std::string>{"close_workorder " + id});
        EXPECT_EQ(rows_of(cut), std::vector<std::string>{id + " 0 0"});
        forget_sent();

        // The owner still has the table.
        EXPECT_EQ(ok("login", creds(c.first))["message"], "用户 " + c.first + " 登录成功");
        nlohmann::json list = ok("get_workorders", {{"range", "today"}});
        ASSERT_EQ(list["total"], 1);
        EXPECT_EQ(list["orders"][0]["gdid"], id);
        EXPECT_EQ(ok("close_today_workorders"), "成功关闭 1/1 个工单");
        EXPECT_EQ(rows_of(cut), std::vector<std::string>{id + " 0 1"});

        pg->superuser_query("DROP TABLE \"" + cut + "\"");
        forget_sent();
    }
}

// A table made by hand (or by an older version) records no name: the first user of a long name to log in
// to it claims it, and every other user whose name the server cuts to that table is refused from then on.
TEST_F(TableOwner, ATableWithoutARecordedNameIsClaimedByItsFirstLongNamedUser) {
    const std::string H = std::string(63, 'H');
    const std::vector<std::string> users = {H + "1", H + "2", H};
    set_accounts(users);
    for (const std::string& first : users) {
        SCOPED_TRACE(first + " first");
        make_unrecorded_table(H);
        EXPECT_EQ(ok("login", creds(first))["message"], "用户 " + first + " 登录成功");
        EXPECT_EQ(comments(), (std::map<std::string, std::optional<std::string>>{{H, first}}));
        insert("OWN1");

        for (const std::string& other : users) {
            if (other == first) {
                continue;
            }
            SCOPED_TRACE(other);
            EXPECT_EQ(err("login", creds(other)), "创建表时出错: " + ANOTHER_USERS_TABLE);
            EXPECT_EQ(err("get_workorders", {{"range", "today"}}), ANOTHER_USERS_TABLE);
            EXPECT_EQ(err("feedback_workorder", {{"gdid", "OWN1"}}), ANOTHER_USERS_TABLE);
        }
        EXPECT_EQ(rows_of(H), std::vector<std::string>{"OWN1 0 0"});
        EXPECT_EQ(comments(), (std::map<std::string, std::optional<std::string>>{{H, first}}));

        EXPECT_EQ(ok("login", creds(first))["message"], "用户 " + first + " 登录成功");
        EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], 1);
        pg->superuser_query("DROP TABLE \"" + H + "\"");
    }
}

// A table that the program's database user may use but does not own cannot take the name: a long-named
// login to it fails with the server's reason and leaves it unclaimed, so no second user gets in either.
TEST_F(TableOwner, ATableThatCannotRecordANameIsNotClaimed) {
    const std::string H = std::string(63, 'H');
    set_accounts({H + "1", H + "2"});
    pg->superuser_query("CREATE TABLE \"" + H +
                        "\" (id SERIAL PRIMARY KEY, code VARCHAR(255), time TIMESTAMP, n2n VARCHAR(255), "
                        "q TEXT, a TEXT, isfeedback INTEGER DEFAULT 0, isclose INTEGER DEFAULT 0); "
                        "GRANT ALL ON TABLE \"" +
                        H + "\" TO vrktools");
    for (const std::string& user : {H + "1", H + "2"}) {
        SCOPED_TRACE(user);
        const std::string text = err("login", creds(user));
        EXPECT_TRUE(text.starts_with("查询表是否存在时出错: db error: ERROR: ")) << text;
        EXPECT_NE(text.find("must be owner of table"), std::string::npos) << text;
    }
    EXPECT_EQ(comments(), (std::map<std::string, std::optional<std::string>>{{H, std::nullopt}}));
}

// Two such users logging in at once to a table without a recorded name: one claims it, the other is
// refused, whichever comes first.
TEST_F(TableOwner, OfTwoClaimsAtOnceOneWins) {
    const std::string H = std::string(63, 'H');
    const std::vector<std::string> users = {H + "1", H + "2"};
    set_accounts(users);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        make_unrecorded_table(H);
        auto first = start("login", creds(users[0]));
        auto second = start("login", creds(users[1]));
        const shell::CallResult results[] = {first.get(), second.get()};
        std::vector<std::string> winners;
        for (size_t i = 0; i < 2; ++i) {
            if (results[i].ok) {
                winners.push_back(users[i]);
            } else {
                EXPECT_EQ(results[i].text, "创建表时出错: " + ANOTHER_USERS_TABLE);
            }
        }
        ASSERT_EQ(winners.size(), 1u);
        EXPECT_EQ(comments(), (std::map<std::string, std::optional<std::string>>{{H, winners[0]}}));
        pg->superuser_query("DROP TABLE \"" + H + "\"");
    }
}

// A name under 60 bytes names its table exactly: it uses a table without a recorded name as it is.
TEST_F(TableOwner, AShortNameLeavesATableWithoutARecordedNameAsItIs) {
    const std::string user = std::string(59, 'S');
    set_accounts({user});
    make_unrecorded_table(user);
    EXPECT_EQ(ok("login", creds(user))["message"], "用户 " + user + " 登录成功");
    insert("OLD1");
    EXPECT_EQ(ok("get_workorders", {{"range", "today"}})["total"], 1);
    EXPECT_EQ(comments(), (std::map<std::string, std::optional<std::string>>{{user, std::nullopt}}));
}

// The recorded name is the user's name byte for byte, whatever it holds.
TEST_F(TableOwner, TheFullNameIsRecordedExactly) {
    const std::vector<std::string> names = {"o'neil",       "back\\slash",          "both\\'",
                                            "Staff\"Quote", "'); DROP TABLE x; --", "E'x'",
                                            "张三",         "$$dollar$$",           std::string(70, 'L')};
    set_accounts(names);
    std::map<std::string, std::optional<std::string>> expected;
    for (const auto& n : names) {
        EXPECT_EQ(ok("login", creds(n))["message"], "用户 " + n + " 的表已创建") << n;
        EXPECT_EQ(ok("login", creds(n))["message"], "用户 " + n + " 登录成功") << n;
        expected[n.substr(0, 63)] = n;
    }
    EXPECT_EQ(comments(), expected);
}

}  // namespace
