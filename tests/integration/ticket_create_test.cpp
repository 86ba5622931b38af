// create_ticket_command through the router: the walk over the simulated platform, its progress lines, its
// early ends (failures of the command) and its transport failures.
#include <app/session.hpp>
#include <app_fixture/app_fixture.hpp>
#include <openai/chat.hpp>
#include <vrk_service/ticket.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr const char* COMMAND = "create_ticket_command";
constexpr const char* TOKEN_A = "tokA1";

// A request as "METHOD scheme path[?query]".
std::string line_of(const sim_fixture::LoggedRequest& r) {
    return r.method + " " + r.scheme + " " + r.path + (r.query.empty() ? "" : "?" + r.query);
}

class Ticket : public app_fixture::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        sim->set_cinemas(Json::array(
            {{{"code", CINEMA_A}, {"name", "测试影城一号店"}, {"id", "101"}, {"token", TOKEN_A}},
             {{"code", CINEMA_B}, {"name", "测试影城二号店"}, {"id", "102"}, {"token", "tokB2"}}}));
        sim->configure({{"next_id", 5000}});
        login_ok();
        sim->clear_log();
    }

    static Json args(std::string q = "屏幕不亮") { return {{"n2p", CINEMA_A}, {"massageQ", std::move(q)}}; }

    // The command's answer and what it wrote to standard output.
    std::pair<shell::CallResult, std::string> create(Json a) {
        testing::internal::CaptureStdout();
        shell::CallResult answer = call(COMMAND, std::move(a));
        return {answer, testing::internal::GetCapturedStdout()};
    }

    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : sim->log()) {
            out.push_back(line_of(r));
        }
        return out;
    }

    // The progress lines of a walk of cinema A up to its token.
    std::string walk_lines() const {
        return "开始获取平台id\n源码获取完成\n平台id" + sim->http_url("/admin/evrk/edit?id=101") +
               "\nvrk配置链接" + sim->http_url("/admin/evrk/vrkconfig?id=101") + "\ntoken=" + TOKEN_A + "\n";
    }

    Json workorders() const { return sim->state()["workorders"]; }

    const std::string admin = "GET http /admin/evrk/n2nip?n2nip=&cinemacode=35010001";
    const std::string edit = "GET http /admin/evrk/edit?id=101";
    const std::string config = "GET http /admin/evrk/vrkconfig?id=101";
    const std::string form = std::string("GET https /cinema/workorder?token=") + TOKEN_A;
    const std::string creation = "POST https /cinema/workorder/ajax_create";
    const std::string list = "GET https /cinema/workorder";
    const std::string ai = "POST https /edge/v1/chat/completions";
};

TEST_F(Ticket, NormalRoadAnswersTheNewIdReadBackByTheAi) {
    Json a = args("屏幕 不亮 & 无声");
    a["wx"] = "wx_li";
    a["mobile"] = "13800000000";
    auto [answer, out] = create(a);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"("5000")");
    EXPECT_EQ(out, "n2n=35010001,问题=屏幕 不亮 & 无声, 微信=wx_li\n" + walk_lines());

    EXPECT_EQ(requests(), (std::vector<std::string>{admin, edit, config, form, creation, form, list, ai}));
    Json orders = workorders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["id"], "5000");
    EXPECT_EQ(orders[0]["cinema"], CINEMA_A);
    EXPECT_EQ(orders[0]["describe"], "屏幕 不亮 & 无声");
    EXPECT_EQ(orders[0]["contact_way"], "wx");
    EXPECT_EQ(orders[0]["contact"], "wx_li");

    auto log = sim->log();
    // The session's cookies go with the staff pages; the cinema cookie the form page set goes with the
    // creation post; the AI service gets no cookie and the key only as a bearer.
    EXPECT_NE(log[0].header("Cookie").value_or("").find("PHPSESSID="), std::string::npos);
    EXPECT_NE(log[0].header("Cookie").value_or("").find("path=/"), std::string::npos);
    EXPECT_EQ(log[3].header("Cookie").value_or("").find("cinema_sid="), std::string::npos);
    EXPECT_NE(log[4].header("Cookie").value_or("").find("cinema_sid="), std::string::npos);
    EXPECT_EQ(log[4].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(
        log[4].body,
        "type=99&describe=%E5%B1%8F%E5%B9%95+%E4%B8%8D%E4%BA%AE+%26+%E6%97%A0%E5%A3%B0&input_file%5B%5D="
        "&visit_way=1&contact_way=wx&contact=wx_li");
    for (const auto& r : log) {
        EXPECT_EQ(r.header("User-Agent"), std::nullopt) << line_of(r);
        if (r.path != "/cinema/workorder/ajax_create" && r.path != "/edge/v1/chat/completions") {
            EXPECT_EQ(r.header("Content-Type"), std::nullopt) << line_of(r);
        }
    }
    const auto& chat = log[7];
    EXPECT_EQ(chat.header("Cookie"), std::nullopt);
    EXPECT_EQ(chat.header("Authorization"), "Bearer " + sim->ai_key);
    Json body = Json::parse(chat.body);
    EXPECT_EQ(body["model"], "gemini-2.5-flash");
    EXPECT_EQ(body["messages"][0],
              (Json{{"role", "system"}, {"content", vrk_service::NEWEST_WORKORDER_PROMPT}}));
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_NE(body["messages"][1]["content"].get<std::string>().find("detail?id=5000"), std::string::npos);
    EXPECT_EQ(out.find(sim->ai_key), std::string::npos);
    EXPECT_EQ(out.find("PHPSESSID"), std::string::npos);

    // A second call starts from the session's cookies alone: the cinema cookie of the first is gone.
    sim->clear_log();
    auto [again, out2] = create(args("第二个"));
    EXPECT_EQ(again.text, R"("5001")");
    EXPECT_EQ(out2, walk_lines());
    EXPECT_EQ(sim->log()[3].header("Cookie").value_or("").find("cinema_sid="), std::string::npos);
}

// The contact fields of the creation form and the start line.
struct Contact {
    const char* name;
    Json wx, mobile;  // null: the key is left out; "null": sent as JSON null
    std::string form_tail;
    std::string start_line;
};

void PrintTo(const Contact& c, std::ostream* os) {
    *os << c.name;
}

class TicketContacts : public Ticket, public ::testing::WithParamInterface<Contact> {};

TEST_P(TicketContacts, FormAndStartLine) {
    const Contact& c = GetParam();
    Json a = args("q");
    for (auto [key, value] : {std::pair{"wx", c.wx}, std::pair{"mobile", c.mobile}}) {
        if (value == "null") {
            a[key] = nullptr;
        } else if (!value.is_null()) {
            a[key] = value;
        }
    }
    auto [answer, out] = create(a);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(out, c.start_line + walk_lines());
    auto posts = sim->log_for("/cinema/workorder/ajax_create");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "type=99&describe=q&input_file%5B%5D=&visit_way=1" + c.form_tail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TicketContacts,
    ::testing::Values(
        Contact{"wx_wins", "w x", "138", "&contact_way=wx&contact=w+x", "n2n=35010001,问题=q, 微信=w x\n"},
        Contact{"mobile_only", Json(), "138", "&contact_way=mobile&contact=138",
                "n2n=35010001,问题=q, 手机=138\n"},
        Contact{"neither", Json(), Json(), "", ""}, Contact{"both_null", "null", "null", "", ""},
        Contact{"null_wx_and_mobile", "null", "138", "&contact_way=mobile&contact=138",
                "n2n=35010001,问题=q, 手机=138\n"},
        Contact{"empty_wx_counts", "", "138", "&contact_way=wx&contact=", "n2n=35010001,问题=q, 微信=\n"},
        Contact{"empty_mobile_counts", Json(), "",
                "&contact_way=mobile&contact=", "n2n=35010001,问题=q, 手机=\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each early end rejects the call with exactly its text; nothing after it is sent and no line after it
// is written.
struct Ending {
    const char* name;
    std::string n2p;
    Json fault;        // with its path
    Json config;       // simulator configuration, or null
    std::string text;  // the rejection
    int requests;      // how many of the normal road's requests went out
    int lines;         // how many progress lines of the walk were written
    bool created;      // whether the platform holds a new work order afterwards
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

class TicketEnds : public Ticket, public ::testing::WithParamInterface<Ending> {};

TEST_P(TicketEnds, RejectedWithTheirText) {
    const Ending& e = GetParam();
    if (!e.fault.is_null()) {
        sim->set_fault(e.fault);
    }
    if (!e.config.is_null()) {
        sim->configure(e.config);
    }
    Json a = args();
    a["n2p"] = e.n2p;
    auto [answer, out] = create(a);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, e.text);
    std::vector<std::string> road{admin, edit, config, form, creation, form, list, ai};
    road[0] = "GET http /admin/evrk/n2nip?n2nip=&cinemacode=" + e.n2p;
    road.resize(e.requests);
    EXPECT_EQ(requests(), road);
    std::string lines = walk_lines(), expected;
    for (int i = 0, at = 0; i < e.lines; ++i) {
        std::size_t end = lines.find('\n', at) + 1;
        expected += lines.substr(at, end - at);
        at = static_cast<int>(end);
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(workorders().size(), e.created ? 1u : 0u);
}

Json fault(std::string path, Json f) {
    f["path"] = std::move(path);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TicketEnds,
    ::testing::Values(
        Ending{"no_such_cinema", "99999999", Json(), Json(), "没有找到编辑链接", 1, 2, false},
        Ending{"admin_error_page", "35010001",
               fault("/admin/evrk/n2nip", {{"status", 500}, {"body", "<h1>错误</h1>"}}), Json(),
               "没有找到编辑链接", 1, 2, false},
        Ending{"edit_label_differs", "35010001",
               fault("/admin/evrk/n2nip",
                     {{"body", "<a class=\"btn btn-info btn-xs m-bot5\" href=\"http://h/\">编辑链接</a>"}}),
               Json(), "没有找到编辑链接", 1, 2, false},
        Ending{"no_config_link", "35010001",
               fault("/admin/evrk/edit",
                     {{"body", "<a class=\"btn btn-default not-cinema\" href=\"http://h/\">vrk配置</a>"}}),
               Json(), "没有找到VRK配置链接", 2, 3, false},
        Ending{"no_token", "35010001",
               fault("/admin/evrk/vrkconfig", {{"body", "<input name=\"Token\" value=\"t\">"}}), Json(),
               "没有找到token", 3, 4, false},
        Ending{"first_token_input_without_value", "35010001",
               fault("/admin/evrk/vrkconfig",
                     {{"body", "<input name=\"token\"><input name=\"token\" value=\"t\">"}}),
               Json(), "没有找到token", 3, 4, false},
        Ending{"platform_refuses", "35010001",
               fault("/cinema/workorder/ajax_create", {{"body", R"({"code":0,"msg":"请填写问题描述"})"}}),
               Json(), R"({"code":0,"msg":"请填写问题描述"})", 5, 6, false},
        Ending{"accepted_text_with_a_blank", "35010001",
               fault("/cinema/workorder/ajax_create", {{"body", "{\"msg\":\"提交成功 \"}\n"}}), Json(),
               "{\"msg\":\"提交成功 \"}\n", 5, 6, false},
        Ending{"msg_twice", "35010001",
               fault("/cinema/workorder/ajax_create", {{"body", R"({"msg":"提交成功","msg":"提交成功"})"}}),
               Json(), R"({"msg":"提交成功","msg":"提交成功"})", 5, 6, false},
        Ending{"msg_not_a_string", "35010001",
               fault("/cinema/workorder/ajax_create", {{"body", R"({"msg":1})"}}), Json(), R"({"msg":1})", 5,
               6, false},
        Ending{
            "creation_html_page", "35010001",
            fault("/cinema/workorder/ajax_create", {{"status", 502}, {"body", "<html>Bad Gateway</html>"}}),
            Json(), "<html>Bad Gateway</html>", 5, 6, false},
        Ending{"creation_empty_body", "35010001", fault("/cinema/workorder/ajax_create", {{"body", ""}}),
               Json(), "", 5, 6, false},
        Ending{"ai_offers_no_choice", "35010001", Json(), Json{{"ai_fault", "no_choices"}},
               "No response from AI.", 8, 6, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ticket, AcceptedAnswersInOtherSpellingsGoOn) {
    for (const char* body :
         {R"({"code":1,"msg":"\u63d0\u4ea4\u6210\u529f","extra":[null,{}]})", " [\"提交成功\"]\r\n"}) {
        sim->set_fault(fault("/cinema/workorder/ajax_create", {{"body", body}}));
        sim->clear_log();
        auto [answer, out] = create(args());
        // The stand-in took no order, so the AI finds none on the list; the text still comes back.
        EXPECT_EQ(answer.text, Json("未找到工单").dump()) << body;
        EXPECT_EQ(sim->log_for("/edge/v1/chat/completions").size(), 1u) << body;
        EXPECT_EQ(sim->log_for("/cinema/workorder").size(), 3u) << body;
    }
}

TEST_F(Ticket, AiAnswerWithALineEndIsAnsweredWithIt) {
    sim->configure({{"ai_fault", "trailing_newline"}});
    EXPECT_EQ(ok(COMMAND, args()), "5000\n");
}

// Transport failures: the client's text alone, no prefix; the steps before went out.
TEST_F(Ticket, EditLinkThatIsNoAbsoluteAddressIsABuilderError) {
    for (const char* href : {"/admin/evrk/edit?id=101", "#", "", "javascript:void(0)"}) {
        sim->set_fault(fault("/admin/evrk/n2nip",
                             {{"body", std::string("<a class=\"btn btn-info btn-xs m-bot5\" href=\"") + href +
                                           "\">编辑</a>"}}));
        sim->clear_log();
        auto [answer, out] = create(args());
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "builder error") << href;
        EXPECT_EQ(out, std::string("开始获取平台id\n源码获取完成\n平台id") + href + "\n");
        EXPECT_EQ(requests(), std::vector<std::string>{admin}) << href;
    }
}

TEST_F(Ticket, FailuresAfterTheAcceptanceStillFailTheCall) {
    sim->configure({{"ai_fault", "status_401"}});
    EXPECT_EQ(err(COMMAND, args()),
              "HTTP status client error (401 Unauthorized) for url (" + sim->ai_endpoint_url() + ")");
    sim->configure({{"ai_fault", "html_body"}});
    EXPECT_EQ(err(COMMAND, args()), "error decoding response body");
    sim->configure({{"ai_fault", ""}});
    sim->set_fault(fault("/cinema/workorder", {{"reset_before_head", true}}));
    sim->clear_log();
    EXPECT_EQ(err(COMMAND, args()),
              "error sending request for url (" + sim->https_url("/cinema/workorder?token=") + TOKEN_A + ")");
    EXPECT_EQ(requests(), (std::vector<std::string>{admin, edit, config, form}));
    EXPECT_EQ(workorders().size(), 2u);  // the first two calls created theirs
}

TEST_F(Ticket, WrongAiKeyFailsWithoutShowingIt) {
    setenv("AI_API_KEY", "sk-wrong-0123456789012345678901234567", 1);
    testing::internal::CaptureStderr();
    auto [answer, out] = create(args());
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.text,
              "HTTP status client error (401 Unauthorized) for url (" + sim->ai_endpoint_url() + ")");
    for (const std::string& text : {answer.text, out, errors}) {
        EXPECT_EQ(text.find("sk-wrong"), std::string::npos);
    }
}

TEST_F(Ticket, PlatformUnreachable) {
    setenv("PLATFORM_HOST", "127.0.0.1:9", 1);
    auto [answer, out] = create(args());
    EXPECT_EQ(
        answer.text,
        "error sending request for url (http://127.0.0.1:9/admin/evrk/n2nip?n2nip=&cinemacode=35010001)");
    EXPECT_EQ(out, "开始获取平台id\n");
}

TEST_F(Ticket, CinemaCodeGoesIntoTheQueryAsTheUrlStandardEncodesIt) {
    Json a = args();
    a["n2p"] = "35 01\"<中>";
    EXPECT_EQ(err(COMMAND, a), "没有找到编辑链接");
    EXPECT_EQ(requests(), std::vector<std::string>{
                              "GET http /admin/evrk/n2nip?n2nip=&cinemacode=35%2001%22%3C%E4%B8%AD%3E"});
}

// Arguments are read in the order n2p, massageQ, wx, mobile; then the cookie is looked for.
TEST(TicketArguments, ReadInOrderBeforeTheCookie) {
    struct Case {
        Json args;
        std::string key;
    };
    const Case cases[] = {
        {Json::object(), "n2p"},
        {{{"massageQ", "q"}, {"wx", 1}}, "n2p"},
        {{{"n2p", "c"}, {"messageQ", "q"}}, "massageQ"},
        {{{"n2p", 35010001}, {"massageQ", "q"}}, "n2p"},
        {{{"n2p", "c"}, {"massageQ", "q"}, {"wx", 1}, {"mobile", 2}}, "wx"},
        {{{"n2p", "c"}, {"massageQ", "q"}, {"mobile", false}}, "mobile"},
    };
    base::Runtime rt(2);
    for (const auto& c : cases) {
        shell::CallResult a = app_fixture::call(rt, COMMAND, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.text.find("`" + c.key + "`"), std::string::npos) << c.args << " -> " << a.text;
        EXPECT_NE(a.text.find("`create_ticket_command`"), std::string::npos) << a.text;
    }
    // Valid arguments and no session cookie (nothing is sent: no platform is even set up here).
    shell::CallResult a = app_fixture::call(rt, COMMAND, {{"n2p", "c"}, {"massageQ", "q"}, {"wx", nullptr}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "未找到登录Cookie");
}

using TicketSession = app_fixture::AppTest;

TEST_F(TicketSession, NeedsOnlyTheCookieNotTheUser) {
    app::replace(app::session_cookie_slot(), "PHPSESSID=unknown");
    EXPECT_FALSE(app::copy(app::session_user_slot()));
    EXPECT_EQ(err(COMMAND, {{"n2p", CINEMA_A}, {"massageQ", "q"}}), "没有找到编辑链接");
    auto admin = sim->log_for("/admin/evrk/n2nip");
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(admin[0].header("Cookie"), "PHPSESSID=unknown");
}

}  // namespace
