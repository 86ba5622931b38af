// tools/vrk_invoke as a person drives it from a shell: JSON lines in, one answer a line out.
#include <app_fixture/app_fixture.hpp>
#include <temp_fixture/temp_dir.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using app_fixture::AppTest;

// Result of one vrk_invoke run. It holds the raw wait status from std::system and each stdout line
// parsed as JSON. It also keeps the whole stdout and stderr texts, which are searched for secrets
// and shown when an assertion fails.
struct Driven {
    int status = -1;
    std::vector<nlohmann::json> lines;
    std::string out;
    std::string err;
};

// Runs vrk_invoke with the given input; the environment (settings) is this process's.
Driven drive(const std::string& input) {
    // The directory lives only for this call, so every file in it is read back into Driven before
    // the function returns.
    const temp_fixture::TempDir tmp("vrk-invoke-");
    const std::string d = tmp.str();
    // The temporary ofstream is closed at the end of this statement, so the input file is complete
    // before the shell starts reading it.
    std::ofstream(d + "/in") << input;
    std::string cmd = std::string(VRK_INVOKE_PATH) + " < " + d + "/in > " + d + "/out 2> " + d + "/err";
    Driven r;
    // std::system returns the shell's wait status, so 0 means the shell ran and vrk_invoke exited
    // with code 0.
    r.status = std::system(cmd.c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    r.out = slurp(d + "/out");
    r.err = slurp(d + "/err");
    std::istringstream lines(r.out);
    // json::parse throws on any line that is not JSON, so a stray non-JSON line on stdout fails
    // the test here.
    for (std::string l; std::getline(lines, l);) {
        r.lines.push_back(nlohmann::json::parse(l));
    }
    return r;
}

using InvokeDriver = AppTest;

// Answers are checked by position. "Login" with a capital letter is an unknown command and gets
// not_found, not an error. The insert without n2n gets an err answer that names the missing field.
TEST_F(InvokeDriver, LoginInsertAndListLikeAPersonAtAShell) {
    Driven r = drive(R"({"id":1,"cmd":"get_cookie"}
{"id":2,"cmd":"Login"}
{"id":3,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}}
{"id":4,"cmd":"insert_workorder","args":{"code":"GD100","n2n":"35010001","q":"放映机故障","a":""}}
{"id":5,"cmd":"get_workorders","args":{"range":"today"}}
{"id":6,"cmd":"insert_workorder","args":{"code":"GD101"}}
{"id":"last","cmd":"get_workorders","args":{"range":"month"},"async":true}
)");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.lines.size(), 7u) << r.out;
    // The first line is compared as raw text rather than parsed JSON, so key order and spacing of
    // the serialized answer are checked as well.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), R"({"id":1,"ok":null})");
    EXPECT_EQ(r.lines[1], nlohmann::json::parse(R"({"id":2,"not_found":true})"));
    EXPECT_EQ(r.lines[2],
              nlohmann::json::parse(R"({"id":3,"ok":{"success":true,"message":"用户 staff01 的表已创建"}})"));
    EXPECT_EQ(r.lines[3], nlohmann::json::parse(R"({"id":4,"ok":null})"));
    EXPECT_EQ(r.lines[4]["ok"]["total"], 1);
    EXPECT_EQ(r.lines[4]["ok"]["orders"][0]["messageq"], "放映机故障");
    EXPECT_TRUE(r.lines[5]["err"].get<std::string>().find("`n2n`") != std::string::npos) << r.lines[5];
    EXPECT_EQ(r.lines[6]["id"], "last");
    // The month total is still 1 because the insert that failed added no row.
    EXPECT_EQ(r.lines[6]["ok"]["total"], 1);
}

// Passwords and the session cookie reach no answer, standard output or standard error, on the good road
// and on the failing ones. get_cookie, whose answer is the cookie, runs last and only to learn it.
TEST_F(InvokeDriver, NoSecretInAnyOutput) {
    // A database URL that differs only in its password, used below to make the connection fail.
    std::string wrong_db = pg->database_url_with_password("9876543210");
    Driven r = drive(R"({"id":1,"cmd":"login","args":{"username":"staff01","password":"wrong-pw-1"}}
{"id":2,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}}
{"id":3,"cmd":"insert_workorder","args":{"code":")" +
                     std::string(300, 'x') + R"(","n2n":"c","q":"q","a":"a"}}
{"id":4,"cmd":"get_workorders","args":{"range":"today"}}
{"id":5,"cmd":"get_cookie"}
)");
    ASSERT_EQ(r.lines.size(), 5u) << r.out;
    std::string cookie = r.lines[4]["ok"];
    // The cookie value is the text between the first '=' and the first ';'. For example, "sid=abc;
    // Path=/" has '=' at 3 and ';' at 7, which gives length 3 and "abc".
    std::string cookie_value = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    // A minimum length keeps the search below from matching some short, common text by chance.
    ASSERT_GE(cookie_value.size(), 8u);
    std::string shown = r.err;
    // Only the first four answers are searched, because the fifth answer is the cookie itself.
    for (size_t i = 0; i < 4; ++i) {
        shown += r.lines[i].dump();
    }
    for (const std::string& secret :
         {pg->password(), std::string("pw-staff01"), std::string("wrong-pw-1"), cookie_value}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
    }

    // setenv changes this process's environment, which std::system passes on to the child, so the
    // second run connects with the wrong password.
    setenv("DATABASE_URL", wrong_db.c_str(), 1);
    Driven bad = drive(R"({"id":1,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}}
{"id":2,"cmd":"get_workorders","args":{"range":"today"}}
)");
    ASSERT_EQ(bad.lines.size(), 2u) << bad.out;
    EXPECT_TRUE(bad.lines[0]["err"].get<std::string>().starts_with("数据库连接失败: db error: FATAL:"))
        << bad.lines[0];
    EXPECT_EQ((bad.out + bad.err).find("9876543210"), std::string::npos);
    EXPECT_EQ((bad.out + bad.err).find(pg->password()), std::string::npos);
}

}  // namespace
