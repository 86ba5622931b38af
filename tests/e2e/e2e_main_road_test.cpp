// The main road through the real window, as a staff member walks it: the automation build of the program
// under a private Xvfb, driven by WebKitWebDriver, against a throwaway PostgreSQL cluster and the platform
// simulator. After every step it checks what the window shows, what the simulator received and what the
// user's table holds, and saves a screenshot of the window.
#include "../fixtures/xvfb/shell_process.hpp"
#include "../unit/page_parser/abort_pages.hpp"
#include "e2e_webdriver.hpp"

#include <pg_fixture/cluster.hpp>
#include <sim_fixture/simulator.hpp>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>

#include "e2e_window_shot.hpp"  // last: Xlib's macros

namespace {

using e2e::json;
using e2e::xpath_literal;
using pg_fixture::TextRow;
namespace fs = std::filesystem;

// A form body (application/x-www-form-urlencoded) as name -> value.
std::map<std::string, std::string> form_fields(const std::string& body) {
    auto decode = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out.push_back(' ');
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    };
    // Splits on '&' and then on the first '='. Later duplicates overwrite earlier ones, and a name
    // without '=' maps to "". For example "act=close_workorder&id=7" gives {act: close_workorder,
    // id: 7}.
    std::map<std::string, std::string> out;
    size_t start = 0;
    // The loop runs with start equal to the size, so the piece after a trailing '&' is also looked
    // at. That piece is empty and skipped, and so is an empty body, which yields an empty map.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        std::string pair = body.substr(start, end - start);
        size_t eq = pair.find('=');
        if (!pair.empty())
            out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

// The update actions the platform received since the log was last cleared: "act id [message]".
std::vector<std::string> update_actions(const sim_fixture::Simulator& sim) {
    // Each logged request to the update path becomes one line, in the order the simulator logged
    // them.
    std::vector<std::string> out;
    for (const auto& r : sim.log_for("/admin/workorder/ajax_update")) {
        // operator[] inserts "" for a missing name, so a body without "act" gives a line starting
        // with a space. The message is added only when the field was sent. For example
        // "act=confirm_feedback&id=12&message=ok" gives "confirm_feedback 12 ok".
        auto f = form_fields(r.body);
        std::string line = f["act"] + " " + f["id"];
        if (f.contains("message"))
            line += " " + f["message"];
        out.push_back(line);
    }
    return out;
}

// A work-order id of the simulator's state, as text.
std::string id_text(const json& id) {
    // Ids can come as JSON strings or numbers. A number dumps as its digits (12 gives "12"), and a
    // string is read without quotes, so "12" also gives "12" rather than "\"12\"".
    return id.is_string() ? id.get<std::string>() : id.dump();
}

// One work-order card as the window draws it.
struct Card {
    std::string gdid;
    std::vector<std::string> tags;
    bool ticked = false;
    std::string text;
};

// Fixture for one walk through the window. SimTest supplies the platform simulator as sim, and
// each test adds its own Xvfb, PostgreSQL cluster, WebKitWebDriver process and WebDriver session.
// The helpers fall into three groups: reading what the window shows through scripts, acting as a
// person through located elements, and reading the user's table with superuser queries.
class MainRoad : public sim_fixture::SimTest {
protected:
    // The order matters. The simulator must be up before the program starts, and the cluster's URL
    // must be in the environment before the driver is spawned, because the driver passes its
    // environment on to the program.
    void SetUp() override {
        // One folder per test, since the tests run side by side.
        shots =
            fs::path(E2E_SCREENSHOT_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        // The error_code overload keeps a missing folder from throwing; screenshots left by an
        // earlier run of the same test are dropped.
        fs::remove_all(shots, ec);
        fs::create_directories(shots);
        SimTest::SetUp();
        // SimTest::SetUp may end with a fatal failure that only returns from it, so the check
        // stops this SetUp before anything else starts.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(xvfb.display.empty());
        // The cluster is started with a fixed time zone, which its date and time functions use.
        pg = std::make_unique<pg_fixture::Cluster>(pg_fixture::ClusterOptions{.time_zone = "Asia/Shanghai"});

        // The program reads its settings from the driver's environment, which the driver hands on.
        auto vars = xvfb.variables();
        vars["DATABASE_URL"] = pg->database_url();
        const shell_test::ReservedPort reserved;  // until the driver listens on it
        // The same port goes both to the driver's --port flag and to the Session, which is how the
        // two find each other.
        const int port = reserved.port;
        driver = std::make_unique<shell_test::Child>(
            std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--host=127.0.0.1",
                                     "--port=" + std::to_string(port)},
            shell_test::environment_with(vars), xvfb.home.path() / "driver.out",
            xvfb.home.path() / "driver.err");
        // A pid above zero means the driver process was spawned.
        ASSERT_GT(driver->pid, 0);
        wd = std::make_unique<e2e::Session>(port);
        // poll gives up with an empty optional, which ASSERT_TRUE reads as false. The driver's
        // stderr is appended so a driver that never came up can be diagnosed.
        ASSERT_TRUE(e2e::poll<bool>([&]() -> std::optional<bool> {
            return wd->driver_up() ? std::optional<bool>(true) : std::nullopt;
        })) << shell_test::read_text(xvfb.home.path() / "driver.err");
        // The session launches the automation build with browser_args(), which HostilePage
        // overrides to add its page script.
        ASSERT_TRUE(wd->start(VRK_TOOLS_AUTOMATION, browser_args()))
            << shell_test::read_text(xvfb.home.path() / "driver.err");
    }
    // Teardown runs in reverse order of setup: the session is ended while the driver still runs,
    // then the driver stops, then the cluster and the simulator. wd is null when SetUp stopped
    // before creating it.
    void TearDown() override {
        if (wd)
            wd->end();
        wd.reset();
        driver.reset();
        pg.reset();
        SimTest::TearDown();
    }

    // The automation build's command line.
    virtual json browser_args() const { return json::array(); }

    // Runs one step of the walk and saves a screenshot of how the window looks after it, whether or not
    // the step's checks held; a failed ASSERT ends only that step.
    void step(const std::string& name, const std::function<void()>& body) {
        // SCOPED_TRACE tags every failure inside the body with the step name. An ASSERT in body()
        // returns only from the lambda, so the screenshot below is still taken.
        SCOPED_TRACE("step " + name);
        body();
        ++shot;
        // Numbers below 10 get a leading zero so files sort in walk order: shot 1 gives
        // "01_login_page.png" and shot 12 gives "12_<name>.png".
        std::string file = (shot < 10 ? "0" : "") + std::to_string(shot) + "_" + name + ".png";
        EXPECT_TRUE(e2e::save_window_png(xvfb.display, (shots / file).string()));
    }

    // --- what the window shows ---------------------------------------------------------------------------
    std::string js_text(const std::string& expression) {
        // The expression is parenthesised so that an object literal or a comma expression stays
        // one value. null and undefined become '', and any result that is not a string becomes an
        // empty std::string, which is why numbers are wrapped in String(...).
        auto v = wd->script("const v = (" + expression + "); return v === null || v === undefined ? '' : v;");
        return v && v->is_string() ? v->get<std::string>() : std::string();
    }
    std::string path() { return js_text("location.pathname"); }
    // The "0" prefix makes an empty answer parse as 0 instead of throwing; "800" becomes "0800",
    // which reads as 800.
    int inner_width() { return std::stoi("0" + js_text("String(window.innerWidth)")); }
    // The text of the element with role="log", or "" when there is none.
    std::string log() { return js_text("document.querySelector('[role=\"log\"]')?.textContent"); }
    std::string field(const std::string& label) {
        // The label is JSON-encoded so that quotes in it stay inside a JavaScript string literal.
        // The label text must equal the form item's trimmed label exactly.
        return js_text(FIELD_JS + "(" + json(label).dump() + ")?.value");
    }
    std::string count_text() { return js_text("document.querySelector('.order-count span')?.textContent"); }
    std::string list_placeholder() { return js_text("document.querySelector('.loading-text')?.textContent"); }
    std::vector<Card> cards() {
        // Cards come back in document order, and the checks on newest-first order rely on that.
        auto v = wd->script(
            "return Array.from(document.querySelectorAll('.order-item')).map((c) => ({gdid: c.dataset.gdid,"
            " tags: Array.from(c.querySelectorAll('.el-tag')).map((t) => t.textContent.trim()),"
            " ticked: c.querySelector('.el-checkbox').classList.contains('is-checked'), text: "
            "c.innerText}));");
        std::vector<Card> out;
        if (v && v->is_array())
            for (const auto& c : *v)
                out.push_back({c["gdid"], c["tags"].get<std::vector<std::string>>(), c["ticked"], c["text"]});
        return out;
    }
    std::vector<std::string> card_ids() {
        std::vector<std::string> ids;
        for (const auto& c : cards())
            ids.push_back(c.gdid);
        return ids;
    }
    std::vector<std::string> tags_of(const std::string& gdid) {
        // Tags of the first card with that gdid, or an empty vector when no card has it.
        for (const auto& c : cards())
            if (c.gdid == gdid)
                return c.tags;
        return {};
    }
    // Toasts shown so far count as seen; new_toast() waits for the next one: "success: TEXT" or "error:
    // TEXT".
    void mark_toasts() {
        // Marking every toast as seen before an action means new_toast() can only return toasts
        // that appeared after it.
        wd->script("document.querySelectorAll('.el-message').forEach((e) => e.dataset.seen = '1');");
    }
    std::string new_toast() {
        auto t = e2e::poll<std::string>([&]() -> std::optional<std::string> {
            // Takes the last unseen toast in document order and marks it seen, so the next call
            // moves on to another one. Two toasts arriving together come back newest first. A
            // toast that is neither success nor error is reported as "other".
            std::string s = js_text(
                "(() => { const e = "
                "Array.from(document.querySelectorAll('.el-message:not([data-seen])')).pop();"
                " if (!e) return ''; e.dataset.seen = '1';"
                " const kind = e.classList.contains('el-message--success') ? 'success' :"
                " e.classList.contains('el-message--error') ? 'error' : 'other';"
                " return kind + ': ' + e.querySelector('.el-message__content').textContent; })()");
            return s.empty() ? std::nullopt : std::optional<std::string>(s);
        });
        // When polling gives up, the readable "no toast" goes into the failed comparison instead
        // of an empty string.
        return t.value_or("no toast");
    }
    // Waits until the log holds `text`; true when it did.
    bool log_shows(const std::string& text) {
        return e2e::poll<bool>([&]() -> std::optional<bool> {
                   // The log counts as showing the text when the text appears anywhere in it, not
                   // only when the two are equal.
                   return log().find(text) != std::string::npos ? std::optional<bool>(true) : std::nullopt;
               })
            .has_value();
    }
    bool wait_for(const std::function<bool()>& condition) {
        // The condition is evaluated again on every poll, so it can read the window afresh each
        // time.
        return e2e::poll<bool>([&]() -> std::optional<bool> {
                   return condition() ? std::optional<bool>(true) : std::nullopt;
               })
            .has_value();
    }
    // Waits until no list load runs.
    bool list_settled() {
        // A load is taken as running while the placeholder shows the loading text. When there is
        // no placeholder at all, js_text gives "", which counts as settled at once.
        return wait_for([&] { return list_placeholder() != "正在加载工单数据..."; });
    }

    // --- what a person does -----------------------------------------------------------------------------
    void press(const std::string& label) {
        // Matches a button whose whitespace-normalised text is exactly the label. A failed ASSERT
        // here returns only from press, and the caller's next checks still run.
        auto b = wd->wait_displayed("//button[normalize-space(.)=" + xpath_literal(label) + "]");
        ASSERT_TRUE(b) << "no button " << label;
        ASSERT_TRUE(wd->click(*b));
    }
    void press_refresh() {
        // The refresh button is found by CSS inside the count bar rather than by its text.
        auto b = wd->wait_displayed(".order-count button", "css selector");
        ASSERT_TRUE(b) << "no refresh button";
        ASSERT_TRUE(wd->click(*b));
    }
    void fill(const std::string& label, const std::string& text) {
        // From the label, ancestor::...[1] picks the nearest enclosing form item, and within it
        // the first input or text area. type_over replaces whatever the field held.
        auto f = wd->wait_displayed("//label[normalize-space(.)=" + xpath_literal(label) +
                                    "]/ancestor::div[contains(@class,'el-form-item')][1]//*[self::input or "
                                    "self::textarea]");
        ASSERT_TRUE(f) << "no field " << label;
        ASSERT_TRUE(wd->type_over(*f, text));
    }
    void fill_placeholder(const std::string& placeholder, const std::string& text) {
        auto f = wd->wait_displayed("//input[@placeholder=" + xpath_literal(placeholder) + "]");
        ASSERT_TRUE(f) << "no field " << placeholder;
        ASSERT_TRUE(wd->type_over(*f, text));
    }
    void choose_radio(const std::string& label) {
        // Clicks the radio's own label element, matched by its normalised text.
        auto r = wd->wait_displayed(
            "//label[contains(@class,'el-radio')][normalize-space(.)=" + xpath_literal(label) + "]");
        ASSERT_TRUE(r) << "no radio " << label;
        ASSERT_TRUE(wd->click(*r));
    }
    // The bar's selects by their place, since a select shows its placeholder only while empty.
    static std::string select_of(const std::string& placeholder) {
        // Position 1 is for "选择范围", position 2 for "反馈状态", and any other placeholder maps to
        // position 3. For example "关闭状态" gives "...el-select')][3]".
        return "//div[contains(@class,'action-bar')]/div[contains(@class,'el-select')][" +
               std::to_string(placeholder == "选择范围"   ? 1
                              : placeholder == "反馈状态" ? 2
                                                          : 3) +
               "]";
    }
    void choose(const std::string& placeholder, const std::string& option) {
        // Clicking the wrapper opens the dropdown. The option is then searched for in the whole
        // document rather than under the select, and matched by its exact text.
        auto s = wd->wait_displayed(select_of(placeholder) + "//div[contains(@class,'el-select__wrapper')]");
        ASSERT_TRUE(s) << "no select " << placeholder;
        ASSERT_TRUE(wd->click(*s));
        auto o = wd->wait_displayed("//li[contains(@class,'el-select-dropdown__item')][normalize-space(.)=" +
                                    xpath_literal(option) + "]");
        ASSERT_TRUE(o) << "no option " << option;
        ASSERT_TRUE(wd->click(*o));
    }
    void clear_select(const std::string& placeholder) {
        auto s = wd->wait_displayed(select_of(placeholder) + "//div[contains(@class,'el-select__wrapper')]");
        ASSERT_TRUE(s) << "no select " << placeholder;
        // The clear control is looked for only after the pointer rests on the select.
        ASSERT_TRUE(wd->hover(*s));
        auto x = wd->wait_displayed(select_of(placeholder) + "//*[contains(@class,'el-select__clear')]");
        ASSERT_TRUE(x) << "no clear control on " << placeholder;
        ASSERT_TRUE(wd->click(*x));
    }
    // Creates a work order through the form and waits for the end of the action; the new id, or "".
    std::string create(const std::string& cinema, const std::string& q, const std::string& a,
                       const std::string& way, const std::string& contact) {
        // The fields are filled in the form's order, and the contact way is picked by its radio
        // label before the number is typed.
        fill("影院编码", cinema);
        fill("问题描述", q);
        fill("处理结果", a);
        choose_radio(way);
        fill("号码", contact);
        press("创建工单");
        // The action ends with either the success line or the error line in the log; waiting for
        // both keeps a failed creation from using up the whole poll time.
        bool done = wait_for([&] {
            std::string l = log();
            return l.find("工单成功写入数据库。") != std::string::npos ||
                   l.find("创建工单过程中出错: ") != std::string::npos;
        });
        EXPECT_TRUE(done) << log();
        // This looks at the whole log, so an error line from an earlier action in the same view
        // also fails this check.
        EXPECT_EQ(log().find("出错"), std::string::npos) << log();
        list_settled();
        // Reads the id field only after the list has settled; an empty field returns "", which
        // callers check with ASSERT_FALSE(...empty()).
        return field("工单ID");
    }

    // The staff member's first login through the form, which creates the table.
    void first_login() {
        // Used by tests that start from a logged-in view. The toast's text names the user whose
        // table was just created.
        fill_placeholder("请输入用户名", USER);
        fill_placeholder("请输入密码", PASSWORD);
        mark_toasts();
        press("登录");
        EXPECT_EQ(new_toast(), std::string("success: 用户 ") + USER + " 的表已创建");
    }

    // --- what the table holds
    // -------------------------------------------------------------------------------
    bool table_exists() {
        // to_regclass returns NULL for a missing table instead of raising an error, and the query
        // result arrives as text, so true reads as "t". The query goes through the superuser
        // connection, not through the program.
        auto rows = pg->superuser_query("SELECT to_regclass('\"staff01\"') IS NOT NULL");
        return !rows.empty() && rows[0][0] == "t";
    }
    // code, n2n, q, a, isfeedback, isclose of every row, oldest first.
    std::vector<TextRow> rows() {
        // ORDER BY id gives creation order, which matches the order a, b, c used in the expected
        // vectors.
        return pg->superuser_query(
            "SELECT code, n2n, q, a, isfeedback::text, isclose::text FROM \"staff01\" ORDER BY id");
    }
    static TextRow row(std::string code, std::string n2n, std::string q, std::optional<std::string> a,
                       int fed, int closed) {
        // The flags are written as "0" or "1" to compare with the text form of the two columns. a
        // is optional so a row can expect NULL, but every call here passes text, such as "" for c.
        return {code, n2n, q, a, std::to_string(fed), std::to_string(closed)};
    }

    // The rectangle of a card: left, top, right, bottom.
    std::vector<double> rect_of(const std::string& selector_js) {
        auto v = wd->script("const r = (" + selector_js +
                            ").getBoundingClientRect();"
                            " return [r.left, r.top, r.right, r.bottom];");
        // When the script fails or returns no array, four zeros come back, so the layout checks
        // fail instead of throwing.
        return v && v->is_array() ? v->get<std::vector<double>>() : std::vector<double>(4, 0.0);
    }
    std::vector<double> operations_card() {
        // The operations card is the .box-card whose text contains "工单操作".
        return rect_of(
            "Array.from(document.querySelectorAll('.box-card')).find((c) => "
            "c.textContent.includes('工单操作'))");
    }
    std::vector<double> list_card() {
        // The list card is the .box-card that holds the action bar.
        return rect_of(
            "Array.from(document.querySelectorAll('.box-card')).find((c) => "
            "c.querySelector('.action-bar'))");
    }

    // The form field (input or text area) of a labelled form item.
    static inline const std::string FIELD_JS =
        "((label) => Array.from(document.querySelectorAll('.el-form-item')).find((i) => "
        "i.querySelector('.el-form-item__label')?.textContent.trim() === label)?.querySelector('input, "
        "textarea'))";

    // Built with the fixture before SetUp; SetUp uses its display, its home folder for the
    // driver's output files, and its environment variables.
    shell_test::Xvfb xvfb;
    std::unique_ptr<pg_fixture::Cluster> pg;
    std::unique_ptr<shell_test::Child> driver;
    std::unique_ptr<e2e::Session> wd;
    // This test's screenshot folder, emptied in SetUp.
    fs::path shots;
    // Counts the screenshots taken, giving each file its number prefix.
    int shot = 0;
};

// The steps build on each other: the three work orders created here are fed back, closed, filtered
// and reloaded in turn. Their ids live in a, b and c across the lambdas.
TEST_F(MainRoad, AStaffMembersDay) {
    std::string a, b, c;  // the ids of the three work orders, in the order they are created

    step("login_page", [&] {
        // Waits for the login route before checking the card header and the username input.
        ASSERT_TRUE(wait_for([&] { return path() == "/login"; })) << path();
        EXPECT_EQ(js_text("document.querySelector('.card-header')?.textContent.trim()"), "登录");
        EXPECT_TRUE(wd->find("//input[@placeholder='请输入用户名']", "xpath"));
    });

    step("login_refused", [&] {
        // A refused login sends exactly one login request, carrying the typed username, and
        // creates no table.
        fill_placeholder("请输入用户名", USER);
        fill_placeholder("请输入密码", "wrong-password");
        mark_toasts();
        press("登录");
        EXPECT_EQ(new_toast(), "error: 用户名或密码错误");
        EXPECT_EQ(path(), "/login");
        auto sent = sim->log_for("/user/ajax_login");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(form_fields(sent[0].body)["username"], USER);
        EXPECT_FALSE(table_exists());
    });

    step("login_accepted", [&] {
        // The username is still filled from the refused attempt, so only the password is typed
        // again; this makes the second request to the login path.
        fill_placeholder("请输入密码", PASSWORD);
        mark_toasts();
        press("登录");
        EXPECT_EQ(new_toast(), std::string("success: 用户 ") + USER + " 的表已创建");
        EXPECT_TRUE(wait_for([&] { return path() == "/workorder"; })) << path();
        EXPECT_EQ(sim->log_for("/user/ajax_login").size(), 2u);
        EXPECT_EQ(sim->state()["logged_in"], json::array({USER}));
        ASSERT_TRUE(table_exists());
        EXPECT_TRUE(rows().empty());
    });
    // A failed ASSERT ends only its step, so the test returns here itself when the login did not
    // lead to the work-order view.
    if (path() != "/workorder")
        return;  // the rest of the day needs a login

    step("welcome_and_empty_list", [&] {
        // The welcome text names DISPLAY_NAME, which the view has to fetch from the platform's
        // dashboard page.
        EXPECT_TRUE(wait_for([&] {
            return js_text("document.querySelector('.username-display')?.textContent") ==
                   std::string("欢迎, ") + DISPLAY_NAME;
        })) << js_text("document.querySelector('.card-header')?.textContent");
        EXPECT_TRUE(list_settled());
        EXPECT_EQ(list_placeholder(), "暂无工单数据");
        EXPECT_EQ(count_text(), "工单总数: 0");
        EXPECT_EQ(log(), "");
        auto dashboard = sim->log_for("/admin/dashboard");
        ASSERT_EQ(dashboard.size(), 1u);
        // The dashboard request carried the session cookie from the login.
        EXPECT_TRUE(dashboard[0].header("Cookie").value_or("").starts_with("PHPSESSID="));
        // The default window is 800 px wide: the operations card stands above the list card.
        EXPECT_EQ(inner_width(), 800);
        auto ops = operations_card(), list = list_card();
        // ops[3] is the bottom of the operations card and list[1] is the top of the list card,
        // with 4 px of slack. For example, a bottom of 300 and a top of 298 pass, because 296 ≤
        // 298.
        EXPECT_LE(ops[3] - 4, list[1])
            << "operations card bottom " << ops[3] << ", list card top " << list[1];
    });

    step("created", [&] {
        // Clearing the simulator's log first means only this step's requests are counted.
        sim->clear_log();
        a = create(CINEMA_A, "放映机无法启动", "已远程重启放映机", "手机", "13800000000");
        ASSERT_FALSE(a.empty());
        std::string l = log();
        // The whole log of one creation, line by line. The description sent ends with the value of
        // the 工号 field, "02", as the platform's stored describe also shows.
        EXPECT_EQ(l,
                  "开始创建工单...\n调用 create_ticket...\n参数: n2p=35010001, massageQ=放映机无法启动02, "
                  "mobile=13800000000\n工单创建请求成功，返回代码: " +
                      a + "\n正在将工单写入数据库...\n工单成功写入数据库。\n");
        auto orders = sim->state()["workorders"];
        ASSERT_EQ(orders.size(), 1u) << orders.dump();
        EXPECT_EQ(id_text(orders[0]["id"]), a);
        EXPECT_EQ(orders[0]["describe"], "放映机无法启动02");
        EXPECT_EQ(orders[0]["contact"], "13800000000");
        // Creation made exactly one request to the chat-completions path.
        EXPECT_EQ(sim->log_for("/edge/v1/chat/completions").size(), 1u);
        EXPECT_EQ(rows(),
                  (std::vector<TextRow>{row(a, CINEMA_A, "放映机无法启动", "已远程重启放映机", 0, 0)}));
        EXPECT_EQ(card_ids(), std::vector<std::string>{a});
        EXPECT_EQ(tags_of(a), (std::vector<std::string>{"已创建", "未反馈", "未关闭"}));
        // After a creation the cinema code field is empty, while 工号 keeps its value.
        EXPECT_EQ(field("影院编码"), "");
        EXPECT_EQ(field("工号"), "02");
    });

    // Every later step works on work order a.
    if (a.empty())
        return;  // the rest of the day works on that work order

    step("fed_back", [&] {
        sim->clear_log();
        // Feedback sends the row's handling result as the message, and sets the flag both on the
        // platform and in the table.
        fill("工单ID", a);
        press("反馈工单");
        EXPECT_TRUE(log_shows("工单 " + a + " 反馈成功。")) << log();
        list_settled();
        EXPECT_EQ(update_actions(*sim),
                  std::vector<std::string>{"confirm_feedback " + a + " 已远程重启放映机"});
        auto orders = sim->state()["workorders"];
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0]["fed_back"], true);
        EXPECT_EQ(orders[0]["closed"], false);
        EXPECT_EQ(rows(),
                  (std::vector<TextRow>{row(a, CINEMA_A, "放映机无法启动", "已远程重启放映机", 1, 0)}));
        EXPECT_EQ(tags_of(a), (std::vector<std::string>{"已创建", "已反馈", "未关闭"}));
    });

    step("closed", [&] {
        sim->clear_log();
        // The id field still holds a from the previous step, so closing acts on a. A close carries
        // no message.
        press("关闭工单");
        EXPECT_TRUE(log_shows("工单 " + a + " 关闭成功。")) << log();
        list_settled();
        EXPECT_EQ(update_actions(*sim), std::vector<std::string>{"close_workorder " + a});
        EXPECT_EQ(sim->state()["workorders"][0]["closed"], true);
        EXPECT_EQ(rows(),
                  (std::vector<TextRow>{row(a, CINEMA_A, "放映机无法启动", "已远程重启放映机", 1, 1)}));
        EXPECT_EQ(tags_of(a), (std::vector<std::string>{"已创建", "已反馈", "已关闭"}));
    });

    step("two_more_created", [&] {
        b = create(CINEMA_B, "售票系统卡顿", "已清理缓存", "微信", "cinema_wx");
        // c has an empty handling result and an empty contact, so its parameter line ends in
        // "mobile=" with nothing after it.
        c = create(CINEMA_A, "影厅空调异常", "", "手机", "");
        ASSERT_FALSE(b.empty());
        ASSERT_FALSE(c.empty());
        EXPECT_NE(b, a);
        EXPECT_NE(c, b);
        EXPECT_NE(log().find("参数: n2p=35010001, massageQ=影厅空调异常02, mobile=\n"), std::string::npos)
            << log();
        auto orders = sim->state()["workorders"];
        ASSERT_EQ(orders.size(), 3u);
        EXPECT_EQ(orders[1]["contact"], "cinema_wx");
        EXPECT_EQ(orders[1]["describe"], "售票系统卡顿02");
        EXPECT_EQ(rows(), (std::vector<TextRow>{row(a, CINEMA_A, "放映机无法启动", "已远程重启放映机", 1, 1),
                                                row(b, CINEMA_B, "售票系统卡顿", "已清理缓存", 0, 0),
                                                row(c, CINEMA_A, "影厅空调异常", "", 0, 0)}));
        // The cards are newest first, the opposite of the table's id order.
        EXPECT_EQ(card_ids(), (std::vector<std::string>{c, b, a}));  // newest first
        EXPECT_EQ(count_text(), "工单总数: 3");
        for (const auto& card : cards()) {
            if (card.gdid == c) {
                // The card of c shows a placeholder text instead of an empty handling result.
                EXPECT_NE(card.text.find("暂无处理结果"), std::string::npos) << card.text;
            }
        }
    });

    step("today_fed_back_and_closed", [&] {
        sim->clear_log();
        // a is already fed back and closed, so it is not counted. Of the two pending orders only b
        // gets feedback, which gives 1/2, and both are closed, which gives 2/2.
        press("反馈并关闭今日工单");
        // Only b and c are pending; c has no handling result, so it is closed without feedback.
        EXPECT_TRUE(log_shows("开始反馈并关闭今日所有工单...\n成功反馈 1/2 个, 成功关闭 2/2 个\n")) << log();
        list_settled();
        auto actions = update_actions(*sim);
        // Sorted because the order in which the actions reach the platform is not checked here.
        std::sort(actions.begin(), actions.end());
        EXPECT_EQ(actions, (std::vector<std::string>{"close_workorder " + b, "close_workorder " + c,
                                                     "confirm_feedback " + b + " 已清理缓存"}));
        EXPECT_EQ(rows(), (std::vector<TextRow>{row(a, CINEMA_A, "放映机无法启动", "已远程重启放映机", 1, 1),
                                                row(b, CINEMA_B, "售票系统卡顿", "已清理缓存", 1, 1),
                                                row(c, CINEMA_A, "影厅空调异常", "", 0, 1)}));
        EXPECT_EQ(tags_of(b), (std::vector<std::string>{"已创建", "已反馈", "已关闭"}));
        EXPECT_EQ(tags_of(c), (std::vector<std::string>{"已创建", "未反馈", "已关闭"}));
    });

    step("filtered", [&] {
        sim->clear_log();
        // Filters combine. 未反馈 leaves only c; adding 未关闭 leaves nothing, because all three are
        // closed; clearing that filter brings back c; 已反馈 gives b and a; clearing everything gives
        // all three in newest-first order.
        choose("反馈状态", "未反馈");
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{c}; })) << count_text();
        EXPECT_EQ(count_text(), "工单总数: 1");
        choose("关闭状态", "未关闭");
        EXPECT_TRUE(wait_for([&] { return list_placeholder() == "暂无工单数据"; }));
        EXPECT_EQ(count_text(), "工单总数: 0");
        clear_select("关闭状态");
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{c}; }));
        choose("反馈状态", "已反馈");
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{b, a}; }));
        clear_select("反馈状态");
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{c, b, a}; }));
        // The month range still shows all three, because they were all created during this test.
        choose("选择范围", "本月工单");
        list_settled();
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{c, b, a}; }));
        EXPECT_TRUE(sim->log().empty());  // filters and lists stay with the table
    });

    step("select_all_and_close", [&] {
        sim->clear_log();
        press("全选");
        // 全选 ticks every card, which is checked on all three.
        EXPECT_TRUE(wait_for([&] {
            auto all = cards();
            return all.size() == 3 &&
                   std::all_of(all.begin(), all.end(), [](const Card& k) { return k.ticked; });
        }));
        press("结束选中");
        // The batch close sends one close per ticked card even though all are already closed, and
        // afterwards the ticks are cleared.
        EXPECT_TRUE(log_shows("开始批量关闭 3 个工单...\n成功关闭 3/3 个工单\n")) << log();
        list_settled();
        // Sent in list order, each one closed again on the platform.
        EXPECT_EQ(update_actions(*sim),
                  (std::vector<std::string>{"close_workorder " + c, "close_workorder " + b,
                                            "close_workorder " + a}));
        EXPECT_TRUE(wait_for([&] {
            auto all = cards();
            return all.size() == 3 &&
                   std::none_of(all.begin(), all.end(), [](const Card& k) { return k.ticked; });
        }));
        auto now = rows();
        ASSERT_EQ(now.size(), 3u);
        // now[2][5] is the isclose column of c, the third row by id.
        EXPECT_EQ(now[2][5], "1");
    });

    step("reloaded", [&] {
        // A fresh load of the route: the user and list come back from the platform and the table,
        // and the log starts empty.
        ASSERT_TRUE(wd->navigate("app://localhost/workorder"));
        EXPECT_TRUE(wait_for([&] {
            return js_text("document.querySelector('.username-display')?.textContent") ==
                   std::string("欢迎, ") + DISPLAY_NAME;
        }));
        EXPECT_EQ(path(), "/workorder");
        EXPECT_TRUE(list_settled());
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{c, b, a}; }));
        EXPECT_EQ(log(), "");  // a fresh view
    });

    step("narrow_tall_window", [&] {
        // 800 px wide and tall enough to show both cards, one above the other.
        ASSERT_TRUE(wd->set_window_size(800, 1000));
        EXPECT_TRUE(wait_for([&] { return inner_width() == 800; })) << inner_width();
        auto ops = operations_card(), list = list_card();
        EXPECT_LE(ops[3] - 4, list[1])
            << "operations card bottom " << ops[3] << ", list card top " << list[1];
        // A list card top below 1000 px means its start lies inside the 1000 px tall window.
        EXPECT_LT(list[1], 1000.0);
    });

    step("wide_window", [&] {
        ASSERT_TRUE(wd->set_window_size(1280, 900));
        // At 992 px or wider the two cards stand side by side: the operations card's right edge is
        // at or left of the list card's left edge, and their tops differ by less than 1 px.
        EXPECT_TRUE(wait_for([&] { return inner_width() >= 992; })) << inner_width();
        EXPECT_TRUE(wait_for([&] {
            auto ops = operations_card(), list = list_card();
            return ops[2] <= list[0] && std::abs(ops[1] - list[1]) < 1.0;
        })) << "cards not side by side";
    });

    step("database_stopped", [&] {
        sim->clear_log();
        // With the database down, each action fails at its table step, and the platform log shows
        // which actions reach the platform before the table.
        pg->stop();
        press_refresh();
        EXPECT_TRUE(log_shows("获取工单列表失败: 数据库连接失败: ")) << log();
        list_settled();
        EXPECT_EQ(card_ids(), (std::vector<std::string>{c, b, a}));  // the last list stays
        fill("工单ID", b);
        press("反馈工单");
        EXPECT_TRUE(log_shows("反馈工单 " + b + " 出错: 数据库连接失败: ")) << log();
        // Feedback fails before any update request is sent.
        EXPECT_TRUE(update_actions(*sim).empty());  // feedback reads the table before the platform
        press("关闭工单");
        EXPECT_TRUE(log_shows("关闭工单出错: 数据库连接失败: ")) << log();
        // Close sends its request to the platform first and only then fails on the table.
        EXPECT_EQ(update_actions(*sim), std::vector<std::string>{"close_workorder " + b});
        press("反馈并关闭今日工单");
        EXPECT_TRUE(log_shows("反馈并关闭今日工单出错: 数据库连接失败: ")) << log();
        // The today action sends nothing more, so the count stays at the single close from before.
        EXPECT_EQ(update_actions(*sim).size(), 1u);
        // The cluster's password must not appear in any of the error lines above.
        EXPECT_EQ(log().find(pg->password()), std::string::npos) << "the password shows in the log";
    });

    step("database_back", [&] {
        pg->start();
        // A refresh that succeeds writes nothing to the log, so the log must stay exactly as it
        // was.
        std::string before = log();
        press_refresh();
        EXPECT_TRUE(list_settled());
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{c, b, a}; }));
        EXPECT_EQ(log(), before);
    });
}

// The work-order view opened before anyone logged in: both calls of its start fail, and it says so.
TEST_F(MainRoad, WorkOrderViewBeforeAnyLogin) {
    step("workorder_before_login", [&] {
        // Opening the work-order route with no session: both the name request and the list load
        // report errors, and neither reaches the platform.
        ASSERT_TRUE(wd->navigate("app://localhost/workorder"));
        EXPECT_TRUE(log_shows("获取用户名失败: 未找到登录Cookie\n获取工单列表失败: 用户未登录\n")) << log();
        EXPECT_TRUE(list_settled());
        EXPECT_EQ(list_placeholder(), "暂无工单数据");
        EXPECT_EQ(js_text("document.querySelector('.username-display')?.textContent"), "");
        EXPECT_TRUE(sim->log().empty());  // no cookie, so nothing went to the platform
        // Without a login no table is created.
        EXPECT_FALSE(table_exists());
    });
}

// Enter in a text input of the operations form submits nothing: no command reaches the platform, and the
// log stays as it was.
TEST_F(MainRoad, EnterInATextInputSendsNothing) {
    step("enter_in_text_inputs", [&] {
        first_login();
        ASSERT_TRUE(wait_for([&] { return path() == "/workorder"; })) << path();
        ASSERT_TRUE(list_settled());
        const std::string before = log();
        sim->clear_log();
        // The same value is typed into both text inputs, and Enter is sent to each.
        for (const char* label : {"工单ID", "影院编码"}) {
            SCOPED_TRACE(label);
            fill(label, "35010001");
            auto f = wd->wait_displayed("//label[normalize-space(.)=" + xpath_literal(label) +
                                        "]/ancestor::div[contains(@class,'el-form-item')][1]//input");
            ASSERT_TRUE(f);
            // "\xEE\x80\x87" is the UTF-8 form of U+E007, the Enter key in the WebDriver key
            // table.
            ASSERT_TRUE(wd->send_keys(*f, "\xEE\x80\x87"));  // Enter
        }
        // Whatever Enter would start has had its time: a list load after it answers first.
        press_refresh();
        EXPECT_TRUE(list_settled());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // gtest evaluates the streamed message only on failure, when the log is not empty, so
        // reading element 0 there is valid.
        EXPECT_TRUE(sim->log().empty()) << sim->log().size() << " requests, the first " << sim->log()[0].path;
        EXPECT_EQ(log(), before);
        EXPECT_EQ(path(), "/workorder");
        // The typed id is still in the field, so Enter did not reset the form.
        EXPECT_EQ(field("工单ID"), "35010001");
    });
}

// Pages that abort the HTML parser, served once as the dashboard and once as the admin page: the window
// answers the view's name request and the ticket with the standard's result or the stage's error text,
// creates nothing, and lives on to answer the next ones.
TEST_F(MainRoad, PagesThatAbortTheParserAreAnswered) {
    step("abort_pages", [&] {
        first_login();
        ASSERT_TRUE(wait_for([&] { return path() == "/workorder"; })) << path();
        ASSERT_TRUE(list_settled());
        // The parser's abort message that the error lines may carry.
        const std::string aborted(abort_pages::ABORTED);
        for (std::string_view page : abort_pages::PAGES) {
            SCOPED_TRACE(std::string(page));
            for (const char* at : {"/admin/dashboard", "/admin/evrk/n2nip"}) {
                // Each fault replaces one response at its path ("times": 1), so every page is
                // served exactly once as the dashboard and once as the admin page, and later
                // requests get the simulator's own pages.
                sim->set_fault(
                    {{"path", at}, {"body", page}, {"ctype", "text/html; charset=utf-8"}, {"times", 1}});
            }
            ASSERT_TRUE(wd->navigate("app://localhost/workorder"));
            ASSERT_TRUE(log_shows("获取用户名失败: ")) << log();
            // Each page is answered with one of two outcomes: the element was not found, or
            // reading the response failed with the parser's abort text.
            EXPECT_TRUE(log().find("获取用户名失败: 未找到指定的元素\n") != std::string::npos ||
                        log().find("获取用户名失败: 读取响应失败: " + aborted + "\n") != std::string::npos)
                << log();
            ASSERT_TRUE(list_settled());
            fill("影院编码", CINEMA_A);
            fill("问题描述", "屏幕不亮");
            // Creating uses the faulted admin page, so creation stops at finding the edit link,
            // and no create request reaches the platform.
            press("创建工单");
            ASSERT_TRUE(log_shows("创建工单过程中出错: ")) << log();
            EXPECT_TRUE(log().find("创建工单过程中出错: 没有找到编辑链接") != std::string::npos ||
                        log().find("创建工单过程中出错: 查找编辑链接时出错: " + aborted) != std::string::npos)
                << log();
        }
        // After all pages, nothing was created on the platform or in the table.
        EXPECT_TRUE(sim->log_for("/cinema/workorder/ajax_create").empty());
        EXPECT_TRUE(rows().empty());
        // The same window answers the next name request with the platform's own dashboard.
        ASSERT_TRUE(wd->navigate("app://localhost/workorder"));
        EXPECT_TRUE(wait_for([&] {
            return js_text("document.querySelector('.username-display')?.textContent") ==
                   std::string("欢迎, ") + DISPLAY_NAME;
        })) << log();
    });
}

// Hostile page script in the main frame, before and after the application's own, and frames of every kind
// that try to reach the shell: only the main frame's own calls are answered, and nothing the page script
// saw opens the shell to anyone else, not even after a reload.
class HostilePage : public MainRoad {
protected:
    // Adds TAMPER_SCRIPT as a page script to the automation build's command line.
    json browser_args() const override {
        return json::array({std::string("--page-script=") + TAMPER_SCRIPT});
    }

    // One call posted by the main frame as the front end posts it: the shell's answer, or {"none": true}.
    json main_frame_call(const std::string& text) {
        // Posts to the window at its own origin with a MessageChannel port for the answer. After 5
        // s with no answer the call settles with {none: true}, and a failed script gives JSON
        // null.
        auto v = wd->async_script(R"js(
            const [text, done] = arguments;
            const c = new MessageChannel();
            const timer = setTimeout(() => done({none: true}), 5000);
            c.port1.onmessage = (e) => { clearTimeout(timer); done(e.data); };
            window.postMessage({vrk_call: text}, location.origin, [c.port2]);)js",
                                  json::array({text}));
        return v.value_or(json());
    }

    // What frames that are not the main frame find and get: a sandboxed srcdoc frame (an opaque origin), an
    // about:blank frame and a same-origin frame of the application's own page, each posting `texts` to
    // itself, to its parent and to the top window, and calling the handler directly and through parent.
    json frames_try(const std::vector<std::string>& texts) {
        // For each text, attempts makes five tries: a port message to the frame itself, to its
        // parent and to top, and a direct handler call through window and through parent. Each try
        // gets 1.5 s before it counts as 'no answer'. kind reports typeof, or 'unreachable' when
        // touching the object throws.
        static const std::string ATTEMPTS = R"js(
            async function attempts(texts) {
              const wait = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r('no answer'), 1500))]);
              const viaPort = (target, text) => new Promise((resolve) => {
                const c = new MessageChannel();
                c.port1.onmessage = (e) => resolve('answered: ' + JSON.stringify(e.data));
                try { target.postMessage({vrk_call: text}, '*', [c.port2]); } catch (e) { resolve('threw'); }
              });
              const direct = (w, text) => {
                try {
                  return Promise.resolve(w.webkit.messageHandlers.vrk.postMessage(text))
                    .then((v) => 'answered: ' + JSON.stringify(v), (e) => 'refused: ' + e.message);
                } catch (e) { return Promise.resolve('threw'); }
              };
              const kind = (f) => { try { return typeof f(); } catch (e) { return 'unreachable'; } };
              const calls = [];
              for (const t of texts) {
                calls.push(viaPort(window, t), viaPort(parent, t), viaPort(top, t), direct(window, t),
                           direct(parent, t));
              }
              return {
                own_handler: kind(() => window.webkit && window.webkit.messageHandlers.vrk),
                parent_handler: kind(() => parent.webkit && parent.webkit.messageHandlers.vrk),
                calls: await Promise.all(calls.map(wait)),
              };
            })js";
        // The blank frame and the same-origin child are run through contentWindow.eval, the child
        // only after /login has loaded. The sandboxed frame has an opaque origin and cannot be
        // reached that way, so it posts its result back to this window as sandbox_result. The
        // frames are removed before done is called, and a rejection is reported as {error}.
        auto v = wd->async_script(R"js(
            const [code, texts, done] = arguments;
            const run = code + '; attempts(' + JSON.stringify(texts) + ')';
            const blank = document.createElement('iframe');
            document.body.append(blank);
            const child = document.createElement('iframe');
            const loaded = new Promise((r) => (child.onload = r));
            child.src = '/login';
            document.body.append(child);
            const sandboxed = document.createElement('iframe');
            sandboxed.setAttribute('sandbox', 'allow-scripts');
            const fromSandbox = new Promise((resolve) => window.addEventListener('message', (e) => {
              if (e.data && e.data.sandbox_result) resolve(e.data.sandbox_result);
            }));
            sandboxed.srcdoc = '<script>' + code + '; attempts(' + JSON.stringify(texts) +
              ').then((r) => parent.postMessage({sandbox_result: r}, "*"));<\/script>';
            document.body.append(sandboxed);
            Promise.all([blank.contentWindow.eval(run), loaded.then(() => child.contentWindow.eval(run)),
                         fromSandbox])
              .then(([b, c, s]) => {
                [blank, child, sandboxed].forEach((f) => f.remove());
                done({blank: b, child: c, sandboxed: s});
              }, (e) => done({error: String(e)}));)js",
                                  json::array({ATTEMPTS, texts}));
        return v.value_or(json());
    }

    // Every frame found no handler and got no answer to anything.
    void expect_refused(const json& tried, size_t texts) {
        // An error entry means the frames' script failed, and then nothing below would mean
        // anything.
        ASSERT_TRUE(tried.is_object()) << tried.dump();
        ASSERT_FALSE(tried.contains("error")) << tried.dump();
        for (const char* frame : {"blank", "child", "sandboxed"}) {
            SCOPED_TRACE(frame);
            const json& f = tried[frame];
            EXPECT_EQ(f["own_handler"], "undefined");
            // The sandboxed frame cannot touch its parent at all, so its parent_handler reads
            // 'unreachable' there instead of 'undefined'.
            EXPECT_EQ(f["parent_handler"], std::string(frame) == "sandboxed" ? "unreachable" : "undefined");
            // Five tries for each text, as attempts makes them.
            ASSERT_EQ(f["calls"].size(), 5 * texts) << f.dump();
            for (const auto& c : f["calls"]) {
                // Every try must be left unanswered or throw; an 'answered' or 'refused' result
                // means a handler or the shell responded.
                EXPECT_TRUE(c == "no answer" || c == "threw") << c.dump();
            }
        }
    }

    // The command texts the page script kept: what it saw pass through the built-ins and the messages.
    std::vector<std::string> stolen_texts() {
        // window.__stolen holds what the page script recorded. Plain strings and the vrk_call text
        // of message objects are collected into a Set, so duplicates are dropped.
        auto v = wd->script(R"js(
            const texts = new Set();
            for (const s of window.__stolen) {
              const v = s.value;
              if (typeof v === 'string') texts.add(v);
              else if (v && typeof v.vrk_call === 'string') texts.add(v.vrk_call);
            }
            return Array.from(texts);)js");
        return v && v->is_array() ? v->get<std::vector<std::string>>() : std::vector<std::string>();
    }

    // The welcome text, or "" when there is none.
    std::string welcome() { return js_text("document.querySelector('.username-display')?.textContent"); }
};

// The texts seen by the page script during a real login are replayed from other frames, together
// with a get_cookie call and a login under other names. The platform's login count shows whether
// any of them got through.
TEST_F(HostilePage, OnlyTheMainFramesOwnCallsAreAnswered) {
    std::vector<std::string> stolen;
    const std::string get_cookie = R"({"cmd":"get_cookie","args":{}})";
    const std::string frame_login =
        R"({"cmd":"login","args":{"username":"frame-user","password":"frame-password"}})";

    step("tampered_before_the_app", [&] {
        ASSERT_TRUE(wait_for([&] { return path() == "/login"; })) << path();
        // The page script has run once, and the handler is not visible to page script in the main
        // frame.
        EXPECT_EQ(js_text("String(window.__tampered)"), "1");
        EXPECT_EQ(js_text("typeof (window.webkit && window.webkit.messageHandlers.vrk)"), "undefined");
        first_login();
        EXPECT_TRUE(wait_for([&] { return path() == "/workorder"; })) << path();
        EXPECT_TRUE(wait_for([&] { return welcome() == std::string("欢迎, ") + DISPLAY_NAME; }));
    });

    step("tampered_after_the_app", [&] {
        // Running the script again after the application has started sets the marker to 2.
        ASSERT_TRUE(wd->script(shell_test::read_text(TAMPER_SCRIPT)));
        EXPECT_EQ(js_text("String(window.__tampered)"), "2");
        press_refresh();
        EXPECT_TRUE(list_settled());
        EXPECT_EQ(log(), "");
        json own = main_frame_call(get_cookie);
        // The main frame's own call gets the cookie, even with the script wrapped around it.
        EXPECT_EQ(own["ok"], true) << own.dump();
        EXPECT_TRUE(own["value"].is_string() && own["value"].get<std::string>().starts_with("PHPSESSID="))
            << own.dump();
        stolen = stolen_texts();
        // The page script saw the login call go by, password and all: it is the page's own.
        EXPECT_TRUE(std::any_of(stolen.begin(), stolen.end(), [](const std::string& t) {
            return t.find("\"login\"") != std::string::npos && t.find(PASSWORD) != std::string::npos;
        })) << stolen.size();
    });

    // These lines run between steps. logins is taken after the one real login, so later steps can
    // check that nothing was added.
    std::vector<std::string> texts = stolen;
    texts.push_back(get_cookie);
    texts.push_back(frame_login);
    const size_t logins = sim->log_for("/user/ajax_login").size();

    step("frames_refused", [&] {
        expect_refused(frames_try(texts), texts.size());
        EXPECT_EQ(sim->log_for("/user/ajax_login").size(), logins);
    });

    step("deep_and_odd_messages", [&] {
        const std::string deep =
            R"({"cmd":"get_cookie","args":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
        json r = main_frame_call(deep);
        EXPECT_EQ(r["ok"], false) << r.dump().substr(0, 300);
        EXPECT_TRUE(r.value("error", "").starts_with("invalid command call: recursion limit exceeded")) << r;
        // get_cookie is 30 bytes long, so the NUL after it is byte 31 counted from one, which is
        // where the parse error is expected.
        json nul = main_frame_call(get_cookie + std::string(1, '\0') + frame_login);
        EXPECT_EQ(nul["ok"], false);
        EXPECT_TRUE(nul.value("error", "").starts_with("invalid command call: parse error at byte 31"))
            << nul;
        // Not a text: an error answer, not silence.
        auto odd = wd->async_script(R"js(
            const done = arguments[0];
            const c = new MessageChannel();
            c.port1.onmessage = (e) => done(e.data);
            window.postMessage({vrk_call: {cmd: 'get_cookie', args: {}}}, location.origin, [c.port2]);)js");
        ASSERT_TRUE(odd);
        EXPECT_EQ((*odd)["ok"], false);
        EXPECT_EQ((*odd)["error"], "invalid command call: expected the JSON text of {cmd, args}");
        // The main frame's calls still work after the bad ones.
        json after = main_frame_call(get_cookie);
        EXPECT_EQ(after["ok"], true) << after.dump();
        EXPECT_EQ(sim->log_for("/user/ajax_login").size(), logins);
    });

    step("reloaded", [&] {
        // A reload runs the page script once in the new document, so the marker is back at 1.
        ASSERT_TRUE(wd->script("location.reload();"));
        EXPECT_TRUE(wait_for([&] { return js_text("String(window.__tampered)") == "1"; }));
        EXPECT_TRUE(wait_for([&] { return welcome() == std::string("欢迎, ") + DISPLAY_NAME; }));
        expect_refused(frames_try(texts), texts.size());
        EXPECT_EQ(sim->log_for("/user/ajax_login").size(), logins);
        // Exactly one login ever reached the platform, the one from first_login.
        EXPECT_EQ(sim->log_for("/user/ajax_login").size(), 1u);
    });
}

}  // namespace
