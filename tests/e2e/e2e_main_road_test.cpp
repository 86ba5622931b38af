// The main road through the real window, as a staff member walks it: the automation build of the program
// under a private Xvfb, driven by WebKitWebDriver, against a throwaway PostgreSQL cluster and the platform
// simulator. After every step it checks what the window shows, what the simulator received and what the
// user's table holds, and saves a screenshot of the window.
#include "../fixtures/xvfb/shell_process.hpp"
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
    std::map<std::string, std::string> out;
    size_t start = 0;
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
    std::vector<std::string> out;
    for (const auto& r : sim.log_for("/admin/workorder/ajax_update")) {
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
    return id.is_string() ? id.get<std::string>() : id.dump();
}

// One work-order card as the window draws it.
struct Card {
    std::string gdid;
    std::vector<std::string> tags;
    bool ticked = false;
    std::string text;
};

class MainRoad : public sim_fixture::SimTest {
protected:
    void SetUp() override {
        // One folder per test, since the tests run side by side.
        shots =
            fs::path(E2E_SCREENSHOT_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        fs::remove_all(shots, ec);
        fs::create_directories(shots);
        SimTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(xvfb.display.empty());
        pg = std::make_unique<pg_fixture::Cluster>(pg_fixture::ClusterOptions{.time_zone = "Asia/Shanghai"});

        // The program reads its settings from the driver's environment, which the driver hands on.
        auto vars = xvfb.variables();
        vars["DATABASE_URL"] = pg->database_url();
        const shell_test::ReservedPort reserved;  // until the driver listens on it
        const int port = reserved.port;
        driver = std::make_unique<shell_test::Child>(
            std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--host=127.0.0.1",
                                     "--port=" + std::to_string(port)},
            shell_test::environment_with(vars), xvfb.home.path / "driver.out", xvfb.home.path / "driver.err");
        ASSERT_GT(driver->pid, 0);
        wd = std::make_unique<e2e::Session>(port);
        ASSERT_TRUE(e2e::poll<bool>([&]() -> std::optional<bool> {
            return wd->driver_up() ? std::optional<bool>(true) : std::nullopt;
        })) << shell_test::read_text(xvfb.home.path / "driver.err");
        ASSERT_TRUE(wd->start(VRK_TOOLS_AUTOMATION)) << shell_test::read_text(xvfb.home.path / "driver.err");
    }
    void TearDown() override {
        if (wd)
            wd->end();
        wd.reset();
        driver.reset();
        pg.reset();
        SimTest::TearDown();
    }

    // Runs one step of the walk and saves a screenshot of how the window looks after it, whether or not
    // the step's checks held; a failed ASSERT ends only that step.
    void step(const std::string& name, const std::function<void()>& body) {
        SCOPED_TRACE("step " + name);
        body();
        ++shot;
        std::string file = (shot < 10 ? "0" : "") + std::to_string(shot) + "_" + name + ".png";
        EXPECT_TRUE(e2e::save_window_png(xvfb.display, (shots / file).string()));
    }

    // --- what the window shows ---------------------------------------------------------------------------
    std::string js_text(const std::string& expression) {
        auto v = wd->script("const v = (" + expression + "); return v === null || v === undefined ? '' : v;");
        return v && v->is_string() ? v->get<std::string>() : std::string();
    }
    std::string path() { return js_text("location.pathname"); }
    int inner_width() { return std::stoi("0" + js_text("String(window.innerWidth)")); }
    std::string log() { return js_text(FIELD_JS + "('日志')?.value"); }
    std::string field(const std::string& label) {
        return js_text(FIELD_JS + "(" + json(label).dump() + ")?.value");
    }
    std::string count_text() { return js_text("document.querySelector('.order-count span')?.textContent"); }
    std::string list_placeholder() { return js_text("document.querySelector('.loading-text')?.textContent"); }
    std::vector<Card> cards() {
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
        for (const auto& c : cards())
            if (c.gdid == gdid)
                return c.tags;
        return {};
    }
    // Toasts shown so far count as seen; new_toast() waits for the next one: "success: TEXT" or "error:
    // TEXT".
    void mark_toasts() {
        wd->script("document.querySelectorAll('.el-message').forEach((e) => e.dataset.seen = '1');");
    }
    std::string new_toast() {
        auto t = e2e::poll<std::string>([&]() -> std::optional<std::string> {
            std::string s = js_text(
                "(() => { const e = "
                "Array.from(document.querySelectorAll('.el-message:not([data-seen])')).pop();"
                " if (!e) return ''; e.dataset.seen = '1';"
                " const kind = e.classList.contains('el-message--success') ? 'success' :"
                " e.classList.contains('el-message--error') ? 'error' : 'other';"
                " return kind + ': ' + e.querySelector('.el-message__content').textContent; })()");
            return s.empty() ? std::nullopt : std::optional<std::string>(s);
        });
        return t.value_or("no toast");
    }
    // Waits until the log holds `text`; true when it did.
    bool log_shows(const std::string& text) {
        return e2e::poll<bool>([&]() -> std::optional<bool> {
                   return log().find(text) != std::string::npos ? std::optional<bool>(true) : std::nullopt;
               })
            .has_value();
    }
    bool wait_for(const std::function<bool()>& condition) {
        return e2e::poll<bool>([&]() -> std::optional<bool> {
                   return condition() ? std::optional<bool>(true) : std::nullopt;
               })
            .has_value();
    }
    // Waits until no list load runs.
    bool list_settled() {
        return wait_for([&] { return list_placeholder() != "正在加载工单数据..."; });
    }

    // --- what a person does -----------------------------------------------------------------------------
    void press(const std::string& label) {
        auto b = wd->wait_displayed("//button[normalize-space(.)=" + xpath_literal(label) + "]");
        ASSERT_TRUE(b) << "no button " << label;
        ASSERT_TRUE(wd->click(*b));
    }
    void press_refresh() {
        auto b = wd->wait_displayed(".order-count button", "css selector");
        ASSERT_TRUE(b) << "no refresh button";
        ASSERT_TRUE(wd->click(*b));
    }
    void fill(const std::string& label, const std::string& text) {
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
        auto r = wd->wait_displayed(
            "//label[contains(@class,'el-radio')][normalize-space(.)=" + xpath_literal(label) + "]");
        ASSERT_TRUE(r) << "no radio " << label;
        ASSERT_TRUE(wd->click(*r));
    }
    // The bar's selects by their place, since a select shows its placeholder only while empty.
    static std::string select_of(const std::string& placeholder) {
        return "//div[contains(@class,'action-bar')]/div[contains(@class,'el-select')][" +
               std::to_string(placeholder == "选择范围"   ? 1
                              : placeholder == "反馈状态" ? 2
                                                          : 3) +
               "]";
    }
    void choose(const std::string& placeholder, const std::string& option) {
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
        ASSERT_TRUE(wd->hover(*s));
        auto x = wd->wait_displayed(select_of(placeholder) + "//*[contains(@class,'el-select__clear')]");
        ASSERT_TRUE(x) << "no clear control on " << placeholder;
        ASSERT_TRUE(wd->click(*x));
    }
    // Creates a work order through the form and waits for the end of the action; the new id, or "".
    std::string create(const std::string& cinema, const std::string& q, const std::string& a,
                       const std::string& way, const std::string& contact) {
        fill("影院编码", cinema);
        fill("问题描述", q);
        fill("处理结果", a);
        choose_radio(way);
        fill("号码", contact);
        press("创建工单");
        bool done = wait_for([&] {
            std::string l = log();
            return l.find("工单成功写入数据库。") != std::string::npos ||
                   l.find("创建工单过程中出错: ") != std::string::npos;
        });
        EXPECT_TRUE(done) << log();
        EXPECT_EQ(log().find("出错"), std::string::npos) << log();
        list_settled();
        return field("工单ID");
    }

    // --- what the table holds
    // -------------------------------------------------------------------------------
    bool table_exists() {
        auto rows = pg->superuser_query("SELECT to_regclass('\"staff01\"') IS NOT NULL");
        return !rows.empty() && rows[0][0] == "t";
    }
    // code, n2n, q, a, isfeedback, isclose of every row, oldest first.
    std::vector<TextRow> rows() {
        return pg->superuser_query(
            "SELECT code, n2n, q, a, isfeedback::text, isclose::text FROM \"staff01\" ORDER BY id");
    }
    static TextRow row(std::string code, std::string n2n, std::string q, std::optional<std::string> a,
                       int fed, int closed) {
        return {code, n2n, q, a, std::to_string(fed), std::to_string(closed)};
    }

    // The rectangle of a card: left, top, right, bottom.
    std::vector<double> rect_of(const std::string& selector_js) {
        auto v = wd->script("const r = (" + selector_js +
                            ").getBoundingClientRect();"
                            " return [r.left, r.top, r.right, r.bottom];");
        return v && v->is_array() ? v->get<std::vector<double>>() : std::vector<double>(4, 0.0);
    }
    std::vector<double> operations_card() {
        return rect_of(
            "Array.from(document.querySelectorAll('.box-card')).find((c) => "
            "c.textContent.includes('工单操作'))");
    }
    std::vector<double> list_card() {
        return rect_of(
            "Array.from(document.querySelectorAll('.box-card')).find((c) => "
            "c.querySelector('.action-bar'))");
    }

    // The form field (input or text area) of a labelled form item.
    static inline const std::string FIELD_JS =
        "((label) => Array.from(document.querySelectorAll('.el-form-item')).find((i) => "
        "i.querySelector('.el-form-item__label')?.textContent.trim() === label)?.querySelector('input, "
        "textarea'))";

    shell_test::Xvfb xvfb;
    std::unique_ptr<pg_fixture::Cluster> pg;
    std::unique_ptr<shell_test::Child> driver;
    std::unique_ptr<e2e::Session> wd;
    fs::path shots;
    int shot = 0;
};

TEST_F(MainRoad, AStaffMembersDay) {
    std::string a, b, c;  // the ids of the three work orders, in the order they are created

    step("login_page", [&] {
        ASSERT_TRUE(wait_for([&] { return path() == "/login"; })) << path();
        EXPECT_EQ(js_text("document.querySelector('.card-header')?.textContent.trim()"), "登录");
        EXPECT_TRUE(wd->find("//input[@placeholder='请输入用户名']", "xpath"));
    });

    step("login_refused", [&] {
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
    if (path() != "/workorder")
        return;  // the rest of the day needs a login

    step("welcome_and_empty_list", [&] {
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
        EXPECT_TRUE(dashboard[0].header("Cookie").value_or("").starts_with("PHPSESSID="));
        // The default window is 800 px wide: the operations card stands above the list card.
        EXPECT_EQ(inner_width(), 800);
        auto ops = operations_card(), list = list_card();
        EXPECT_LE(ops[3] - 4, list[1])
            << "operations card bottom " << ops[3] << ", list card top " << list[1];
    });

    step("created", [&] {
        sim->clear_log();
        a = create(CINEMA_A, "放映机无法启动", "已远程重启放映机", "手机", "13800000000");
        ASSERT_FALSE(a.empty());
        std::string l = log();
        EXPECT_EQ(l,
                  "开始创建工单...\n调用 create_ticket...\n参数: n2p=35010001, massageQ=放映机无法启动02, "
                  "mobile=13800000000\n工单创建请求成功，返回代码: " +
                      a + "\n正在将工单写入数据库...\n工单成功写入数据库。\n");
        auto orders = sim->state()["workorders"];
        ASSERT_EQ(orders.size(), 1u) << orders.dump();
        EXPECT_EQ(id_text(orders[0]["id"]), a);
        EXPECT_EQ(orders[0]["describe"], "放映机无法启动02");
        EXPECT_EQ(orders[0]["contact"], "13800000000");
        EXPECT_EQ(sim->log_for("/edge/v1/chat/completions").size(), 1u);
        EXPECT_EQ(rows(),
                  (std::vector<TextRow>{row(a, CINEMA_A, "放映机无法启动", "已远程重启放映机", 0, 0)}));
        EXPECT_EQ(card_ids(), std::vector<std::string>{a});
        EXPECT_EQ(tags_of(a), (std::vector<std::string>{"已创建", "未反馈", "未关闭"}));
        EXPECT_EQ(field("影院编码"), "");
        EXPECT_EQ(field("工号"), "02");
    });

    if (a.empty())
        return;  // the rest of the day works on that work order

    step("fed_back", [&] {
        sim->clear_log();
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
        EXPECT_EQ(card_ids(), (std::vector<std::string>{c, b, a}));  // newest first
        EXPECT_EQ(count_text(), "工单总数: 3");
        for (const auto& card : cards()) {
            if (card.gdid == c) {
                EXPECT_NE(card.text.find("暂无处理结果"), std::string::npos) << card.text;
            }
        }
    });

    step("today_fed_back_and_closed", [&] {
        sim->clear_log();
        press("反馈并关闭今日工单");
        // Only b and c are pending; c has no handling result, so it is closed without feedback.
        EXPECT_TRUE(log_shows("开始反馈并关闭今日所有工单...\n成功反馈 1/2 个, 成功关闭 2/2 个\n")) << log();
        list_settled();
        auto actions = update_actions(*sim);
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
        choose("选择范围", "本月工单");
        list_settled();
        EXPECT_TRUE(wait_for([&] { return card_ids() == std::vector<std::string>{c, b, a}; }));
        EXPECT_TRUE(sim->log().empty());  // filters and lists stay with the table
    });

    step("select_all_and_close", [&] {
        sim->clear_log();
        press("全选");
        EXPECT_TRUE(wait_for([&] {
            auto all = cards();
            return all.size() == 3 &&
                   std::all_of(all.begin(), all.end(), [](const Card& k) { return k.ticked; });
        }));
        press("结束选中");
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
        EXPECT_EQ(now[2][5], "1");
    });

    step("reloaded", [&] {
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
        EXPECT_LT(list[1], 1000.0);
    });

    step("wide_window", [&] {
        ASSERT_TRUE(wd->set_window_size(1280, 900));
        EXPECT_TRUE(wait_for([&] { return inner_width() >= 992; })) << inner_width();
        EXPECT_TRUE(wait_for([&] {
            auto ops = operations_card(), list = list_card();
            return ops[2] <= list[0] && std::abs(ops[1] - list[1]) < 1.0;
        })) << "cards not side by side";
    });

    step("database_stopped", [&] {
        sim->clear_log();
        pg->stop();
        press_refresh();
        EXPECT_TRUE(log_shows("获取工单列表失败: 数据库连接失败: ")) << log();
        list_settled();
        EXPECT_EQ(card_ids(), (std::vector<std::string>{c, b, a}));  // the last list stays
        fill("工单ID", b);
        press("反馈工单");
        EXPECT_TRUE(log_shows("反馈工单 " + b + " 出错: 数据库连接失败: ")) << log();
        EXPECT_TRUE(update_actions(*sim).empty());  // feedback reads the table before the platform
        press("关闭工单");
        EXPECT_TRUE(log_shows("关闭工单出错: 数据库连接失败: ")) << log();
        EXPECT_EQ(update_actions(*sim), std::vector<std::string>{"close_workorder " + b});
        press("反馈并关闭今日工单");
        EXPECT_TRUE(log_shows("反馈并关闭今日工单出错: 数据库连接失败: ")) << log();
        EXPECT_EQ(update_actions(*sim).size(), 1u);
        EXPECT_EQ(log().find(pg->password()), std::string::npos) << "the password shows in the log";
    });

    step("database_back", [&] {
        pg->start();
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
        ASSERT_TRUE(wd->navigate("app://localhost/workorder"));
        EXPECT_TRUE(log_shows("获取用户名失败: 未找到登录Cookie\n获取工单列表失败: 用户未登录\n")) << log();
        EXPECT_TRUE(list_settled());
        EXPECT_EQ(list_placeholder(), "暂无工单数据");
        EXPECT_EQ(js_text("document.querySelector('.username-display')?.textContent"), "");
        EXPECT_TRUE(sim->log().empty());  // no cookie, so nothing went to the platform
        EXPECT_FALSE(table_exists());
    });
}

}  // namespace
