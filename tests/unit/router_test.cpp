#include <app/records.hpp>
#include <app/router.hpp>
#include <app/session.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using app::Command;

const std::vector<std::string> NAMES = {
    "login",
    "get_cookie",
    "get_dashboard_username",
    "get_workorders",
    "insert_workorder",
    "feedback_workorder",
    "close_workorder",
    "create_ticket_command",
    "feedback_selected_workorders",
    "close_selected_workorders",
    "feedback_today_workorders",
    "close_today_workorders",
    "feedback_and_close_today_workorders",
};

TEST(MatchCommand, EachOfTheThirteenNamesReachesItsOwnCommand) {
    std::set<Command> seen;
    for (const auto& n : NAMES) {
        auto c = app::match_command(n);
        ASSERT_TRUE(c.has_value()) << n;
        EXPECT_EQ(app::command_name(*c), n);
        seen.insert(*c);
    }
    EXPECT_EQ(seen.size(), 13u);
}

TEST(MatchCommand, DeclinesEveryNameOneByteOrOneCaseAway) {
    for (const auto& n : NAMES) {
        for (size_t i = 0; i < n.size(); ++i) {
            for (int b = 0; b < 256; ++b) {
                std::string m = n;
                if (static_cast<unsigned char>(m[i]) == b) {
                    continue;
                }
                m[i] = static_cast<char>(b);
                ASSERT_FALSE(app::match_command(m).has_value()) << "byte " << i << " of " << n << " as " << b;
            }
            std::string up = n;
            up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(up[i])));
            if (up != n) {
                EXPECT_FALSE(app::match_command(up).has_value()) << up;
            }
            std::string dropped = n;
            dropped.erase(i, 1);
            EXPECT_FALSE(app::match_command(dropped).has_value()) << dropped;
        }
        for (const char* extra : {" ", "\t", "_", "s", "\0"}) {
            EXPECT_FALSE(app::match_command(n + std::string(extra, extra[0] ? 1 : 1)).has_value());
            EXPECT_FALSE(app::match_command(std::string(extra, 1) + n).has_value());
        }
    }
    for (const char* n : {"Login", "login ", " login", "LOGIN", "", "get_cookiE"}) {
        EXPECT_FALSE(app::match_command(n).has_value()) << n;
    }
    for (size_t len = 0; len <= 64; ++len) {
        EXPECT_FALSE(app::match_command(std::string(len, 'x')).has_value());
    }
    EXPECT_FALSE(app::match_command("feedback_and_close_today_workorders_").has_value());  // 36 bytes
}

// A call whose answer lands in `answers`.
struct Probe {
    std::vector<shell::CallResult> answers;
    shell::Call call(std::string name, nlohmann::json args = nlohmann::json::object()) {
        return shell::Call{std::move(name),
                           std::move(args),
                           shell::Reply([this](shell::CallResult a) { answers.push_back(std::move(a)); }),
                           {}};
    }
};

TEST(InvokeHandler, GetCookieIsAnsweredOnTheCallingThreadBeforeAndAfterAStoredCookie) {
    Probe p;
    auto c = p.call("get_cookie", nlohmann::json::array());  // its arguments are never read
    ASSERT_TRUE(app::invoke_handler(c));
    ASSERT_EQ(p.answers.size(), 1u);
    EXPECT_TRUE(p.answers[0].ok);
    EXPECT_EQ(p.answers[0].text, "null");

    app::replace(app::session_cookie_slot(), "sid=abc; path=/; HttpOnly \"q\"");
    auto c2 = p.call("get_cookie");
    ASSERT_TRUE(app::invoke_handler(c2));
    ASSERT_EQ(p.answers.size(), 2u);
    EXPECT_EQ(p.answers[1].text, R"("sid=abc; path=/; HttpOnly \"q\"")");
}

TEST(InvokeHandler, DeclinedCallIsLeftUntouched) {
    Probe p;
    for (const char* n : {"Login", "login ", "nope", "get_cookie\n"}) {
        auto c = p.call(n);
        EXPECT_FALSE(app::invoke_handler(c));
        EXPECT_FALSE(c.reply.answered());
    }
    EXPECT_TRUE(p.answers.empty());
}

TEST(ReplyTest, AnswersOnce) {
    int count = 0;
    shell::Reply r([&](shell::CallResult) { ++count; });
    r.send(shell::error_result("a"));
    r.send(shell::error_result("b"));
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(r.answered());
}

nlohmann::json J(const char* text) {
    return nlohmann::json::parse(text);
}

TEST(Arguments, Text) {
    EXPECT_EQ(app::read_text(J(R"({"username":"a b "})"), "login", "username").value(), "a b ");
    EXPECT_EQ(app::read_text(J(R"({"username":""})"), "login", "username").value(), "");
    struct Bad {
        const char* args;
        const char* piece;
    };
    for (Bad b : {Bad{R"({})", "missing"}, Bad{R"({"password":"x"})", "missing"},
                  Bad{R"({"username":null})", "null"}, Bad{R"({"username":1})", "number"},
                  Bad{R"({"username":["a"]})", "array"}, Bad{R"({"username":{}})", "object"},
                  Bad{R"({"username":true})", "boolean"}, Bad{R"([])", "missing"},
                  Bad{R"("username")", "missing"}, Bad{R"(null)", "missing"}, Bad{R"(7)", "missing"}}) {
        auto r = app::read_text(J(b.args), "login", "username");
        ASSERT_FALSE(r.has_value()) << b.args;
        EXPECT_NE(r.error().find("`username`"), std::string::npos) << r.error();
        EXPECT_NE(r.error().find("`login`"), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(b.piece), std::string::npos) << r.error();
        if (std::string(b.piece) != "missing") {
            EXPECT_NE(r.error().find("expected a string"), std::string::npos) << r.error();
        }
    }
}

TEST(Arguments, KeysAreExactAndCaseSensitive) {
    EXPECT_FALSE(
        app::read_text(J(R"({"massageq":"x","messageQ":"y"})"), "create_ticket_command", "massageQ"));
    EXPECT_EQ(app::read_text(J(R"({"massageQ":"x"})"), "create_ticket_command", "massageQ").value(), "x");
}

TEST(Arguments, OptionalText) {
    const char* cmd = "create_ticket_command";
    EXPECT_EQ(app::read_optional_text(J(R"({})"), cmd, "wx").value(), std::nullopt);
    EXPECT_EQ(app::read_optional_text(J(R"({"wx":null})"), cmd, "wx").value(), std::nullopt);
    EXPECT_EQ(app::read_optional_text(J(R"({"wx":""})"), cmd, "wx").value(), std::optional<std::string>(""));
    EXPECT_EQ(app::read_optional_text(J(R"([1])"), cmd, "wx").value(), std::nullopt);
    for (const char* bad : {R"({"wx":5})", R"({"wx":false})", R"({"wx":[]})", R"({"wx":{}})"}) {
        auto r = app::read_optional_text(J(bad), cmd, "wx");
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_NE(r.error().find("`wx`"), std::string::npos);
        EXPECT_NE(r.error().find("expected a string or null"), std::string::npos) << r.error();
    }
}

TEST(Arguments, ListOfTexts) {
    const char* cmd = "feedback_selected_workorders";
    EXPECT_TRUE(app::read_text_list(J(R"({"gdids":[]})"), cmd, "gdids").value().empty());
    EXPECT_EQ(app::read_text_list(J(R"({"gdids":["b","a","b",""]})"), cmd, "gdids").value(),
              (std::vector<std::string>{"b", "a", "b", ""}));
    for (const char* bad : {R"({})", R"({"gdids":null})", R"({"gdids":"a"})", R"({"gdids":["a",1]})",
                            R"({"gdids":[null]})", R"({"gdids":{"0":"a"}})", R"([["a"]])"}) {
        auto r = app::read_text_list(J(bad), cmd, "gdids");
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_NE(r.error().find("`gdids`"), std::string::npos);
        EXPECT_NE(r.error().find("`feedback_selected_workorders`"), std::string::npos);
    }
}

TEST(JsonForms, ByteForByte) {
    EXPECT_EQ(base::json::dump(app::login_result_to_json({true, "用户 a 登录成功"})),
              R"({"success":true,"message":"用户 a 登录成功"})");
    EXPECT_EQ(base::json::dump(app::login_result_to_json({false, "密码错误\n\"x\""})),
              R"({"success":false,"message":"密码错误\n\"x\""})");

    app::WorkOrderRecord a{"GD1", "n2n\\", "问题", std::nullopt, 0, 1, 0};
    app::WorkOrderRecord b{"", "", "", "", 0, -2147483647 - 1, 2147483647};
    EXPECT_EQ(
        base::json::dump(app::workorder_record_to_json(a)),
        R"({"gdid":"GD1","n2n":"n2n\\","messageq":"问题","messagea":null,"iscreate":0,"isfeedback":1,"isclose":0})");
    EXPECT_EQ(base::json::dump(app::workorder_list_to_json({{}, 0})), R"({"orders":[],"total":0})");
    EXPECT_EQ(
        base::json::dump(app::workorder_list_to_json({{a, b}, 2})),
        R"({"orders":[{"gdid":"GD1","n2n":"n2n\\","messageq":"问题","messagea":null,"iscreate":0,"isfeedback":1,"isclose":0},)"
        R"({"gdid":"","n2n":"","messageq":"","messagea":"","iscreate":0,"isfeedback":-2147483648,"isclose":2147483647}],"total":2})");
}

}  // namespace
