// The work-order list at a month's scale in the real window: the automation build under a private Xvfb,
// driven by WebKitWebDriver, logged in to the platform simulator, with N work orders of this month in the
// user's table of a throwaway PostgreSQL cluster. Beside it, in a fresh session of the same WebKitGTK, a
// page of our own builds the same N cards as plain DOM (the floor). Each step is timed in page script with
// performance.now(), from the click (its event's time stamp) or the start of the floor's script until the
// window shows the result and two animation frames have passed; memory is the web process's RSS.
//
//   list_bench [--sizes 100,1000,5000] [--modes off,on] [--shots DIR]    (--shots "": none)
//
// A mode is WebKit's compositing: "off" as the tests run (WEBKIT_DISABLE_COMPOSITING_MODE=1), "on" as
// scripts/run gives a user. The list at 1 000 orders is saved wide and 760 px wide, by default beside the
// walk's screenshots in the build folder.
#include "../../tests/e2e/e2e_webdriver.hpp"
#include "../../tests/fixtures/xvfb/shell_process.hpp"

#include <app/store/statements.hpp>
#include <pg_fixture/cluster.hpp>
#include <sim_fixture/simulator.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "../../tests/e2e/e2e_window_shot.hpp"  // last: Xlib's macros

namespace {

using e2e::json;
using e2e::xpath_literal;
namespace fs = std::filesystem;

constexpr const char* USER = "staff01";
constexpr const char* PASSWORD = "pw-staff01";

// The figures of one run, -1 where a step did not answer.
struct Figures {
    double load = -1, filter = -1, select_all = -1, tick = -1, memory = -1;
    double first_switch = -1, tenth_switch = -1;
};

// The resident memory of the largest web process below `root`, in MB.
double web_process_mb(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string file = e.path().filename();
        if (file.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = shell_test::read_text(e.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        pid_t pid = std::stoi(file);
        name[pid] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[pid] = ppid;
    }
    double best = -1;
    for (const auto& [pid, comm] : name) {
        if (!comm.starts_with("WebKitWebProces"))
            continue;
        pid_t p = pid;
        while (p > 1 && p != root)
            p = parent.contains(p) ? parent[p] : 0;
        if (p != root)
            continue;
        std::istringstream status(shell_test::read_text("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:"))
                best = std::max(best, std::stod(line.substr(6)) / 1024.0);
    }
    return best;
}

// Page script run once per session: the time stamp of the last click, and `__arm()`, which starts
// watching the list card (not the dropdowns, whose fading would count) for the next step: at the end of each
// batch of changes (the script's part) it forces style and layout and notes when that ended.
const std::string PROBE = R"JS(
window.__clickAt = 0;
document.addEventListener('click', (e) => { window.__clickAt = e.timeStamp; }, true);
window.__arm = () => {
    window.__mo?.disconnect();
    const p = window.__p = {script: 0, layout: 0};
    window.__mo = new MutationObserver(() => {
        p.script = performance.now();
        document.body.getBoundingClientRect();
        p.layout = performance.now();
    });
    const card = Array.from(document.querySelectorAll('.box-card')).find((c) => c.querySelector('.action-bar'));
    window.__mo.observe(card, {childList: true, subtree: true, attributes: true, characterData: true});
};
)JS";

// Page script: waits until `cond` holds, then for two animation frames, and answers the milliseconds since
// the last click: in all, to the end of the last batch of changes (script), and to the end of its style
// and layout; a text when `cond` does not hold within 110 s.
std::string timed(const std::string& cond) {
    return "const done = arguments[arguments.length - 1]; const t0 = window.__clickAt;"
           " const end = performance.now() + 110000;"
           " (async () => { while (!(" +
           cond +
           ")) { if (performance.now() > end) return done('no answer: ' + document.getElementsByClassName("
           "'order-item').length + ' cards, ' + (document.querySelector('.loading-text')?.textContent ?? "
           "'')); "
           "await new Promise((r) => setTimeout(r, 4)); }"
           " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
           " const p = window.__p; window.__mo.disconnect();"
           " done([performance.now() - t0, p.script - t0, p.layout - t0]); })().catch((e) => "
           "done(String(e)));";
}

const std::string CARDS = "document.getElementsByClassName('order-item').length";
const std::string LOADING =
    "Array.from(document.querySelectorAll('.loading-text')).some((e) => e.textContent.includes('正在加载'))";

// The rows of the benchmark: N of this month, spread from its first hour to a minute ago, newest last in
// id; every third fed back, every fifth closed, every seventh without a result and the next with an empty
// one. The floor's page builds the same records from the same rules.
std::string insert_rows(int n) {
    return "INSERT INTO staff01 (code, time, n2n, q, a, isfeedback, isclose) SELECT 'GD' || (20260000 + g),"
           " date_trunc('month', now()) + interval '1 hour' + (now() - interval '1 minute' -"
           " date_trunc('month', now()) - interval '1 hour') * (g::float8 / " +
           std::to_string(n) +
           "), '3501' || lpad(g::text, 4, '0'), '放映机第 ' || g || ' 号厅无法启动，已请影院检查电源与网络',"
           " CASE WHEN g % 7 = 0 THEN NULL WHEN g % 7 = 1 THEN '' ELSE '已远程重启放映机 ' || g END,"
           " (g % 3 = 0)::int, (g % 5 = 0)::int FROM generate_series(1, " +
           std::to_string(n) + ") g";
}

const std::string FLOOR_PAGE = R"JS(
const n = arguments[0]; const step = arguments[1]; const done = arguments[arguments.length - 1];
const paint = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const b = window.__floor || (window.__floor = {});
const t0 = performance.now();
const tag = (ok, yes, no) => '<span class="el-tag el-tag--' + (ok ? 'success' : 'warning') +
    ' el-tag--light"><span class="el-tag__content">' + (ok ? yes : no) + '</span></span>';
const text = (s) => document.createTextNode(s);
if (step === 'load') {
    document.body.innerHTML = '';
    const style = document.createElement('style');
    style.textContent = '.order-list{max-height:calc(100vh - 350px);overflow-y:auto;padding-right:10px}' +
        '.order-item{margin-bottom:15px;border-radius:8px}' +
        '.order-header{display:flex;justify-content:space-between;font-weight:700}' +
        '.order-body p{margin:8px 0}' +
        '.order-footer{display:flex;justify-content:space-between;align-items:center;margin-top:15px;' +
        'gap:10px;flex-wrap:wrap}';
    document.head.appendChild(style);
    const box = document.createElement('div');
    box.className = 'el-card is-always-shadow box-card';
    box.style.cssText = 'width:62%;margin:20px auto';
    const body = document.createElement('div');
    body.className = 'el-card__body';
    const listEl = document.createElement('div');
    listEl.className = 'order-list';
    b.cards = [];
    for (let g = n; g >= 1; --g) {
        const rec = {gdid: 'GD' + (20260000 + g), n2n: '3501' + String(g).padStart(4, '0'),
            messageq: '放映机第 ' + g + ' 号厅无法启动，已请影院检查电源与网络',
            messagea: g % 7 === 0 ? null : g % 7 === 1 ? '' : '已远程重启放映机 ' + g,
            isfeedback: g % 3 === 0 ? 1 : 0, isclose: g % 5 === 0 ? 1 : 0};
        const card = document.createElement('div');
        card.className = 'el-card is-always-shadow order-item';
        card.dataset.gdid = rec.gdid;
        const inner = document.createElement('div');
        inner.className = 'el-card__body';
        const header = document.createElement('div');
        header.className = 'order-header';
        const s1 = document.createElement('span'); s1.appendChild(text('工单ID: ' + rec.gdid));
        const s2 = document.createElement('span'); s2.appendChild(text('影院编码: ' + rec.n2n));
        header.append(s1, s2);
        const ob = document.createElement('div');
        ob.className = 'order-body';
        const p1 = document.createElement('p');
        const b1 = document.createElement('strong'); b1.textContent = '问题描述:';
        p1.append(b1, text(' ' + rec.messageq));
        const p2 = document.createElement('p');
        const b2 = document.createElement('strong'); b2.textContent = '处理结果:';
        p2.append(b2, text(' ' + (rec.messagea ? rec.messagea : '暂无处理结果')));
        ob.append(p1, p2);
        const footer = document.createElement('div');
        footer.className = 'order-footer';
        footer.innerHTML = tag(true, '已创建', '未创建') + tag(rec.isfeedback === 1, '已反馈', '未反馈') +
            tag(rec.isclose === 1, '已关闭', '未关闭') +
            '<label class="el-checkbox"><span class="el-checkbox__input"><input class="el-checkbox__original"' +
            ' type="checkbox"><span class="el-checkbox__inner"></span></span></label>';
        inner.append(header, ob, footer);
        card.appendChild(inner);
        b.cards.push({rec, card});
        listEl.appendChild(card);
    }
    body.appendChild(listEl);
    box.appendChild(body);
    document.body.appendChild(box);
    b.list = listEl;
} else if (step === 'filter') {
    for (const c of b.cards) if (c.rec.isfeedback !== 1) c.card.remove();
} else if (step === 'select_all' || step === 'tick') {
    const shown = b.cards.filter((c) => c.rec.isfeedback === 1);
    for (const c of step === 'tick' ? shown.slice(0, 1) : shown) {
        const on = step === 'select_all';
        c.card.querySelector('.el-checkbox').classList.toggle('is-checked', on);
        c.card.querySelector('.el-checkbox__input').classList.toggle('is-checked', on);
        c.card.querySelector('input').checked = on;
    }
}
const t1 = performance.now();
document.body.getBoundingClientRect();
const t2 = performance.now();
paint().then(() => done([performance.now() - t0, t1 - t0, t2 - t0]));
)JS";

class Bench {
public:
    Bench(pg_fixture::Cluster& pg, shell_test::Xvfb& xvfb, bool compositing) : pg_(pg), xvfb_(xvfb) {
        auto vars = xvfb.variables();
        vars["DATABASE_URL"] = pg.database_url();
        if (compositing)
            vars["WEBKIT_DISABLE_COMPOSITING_MODE"] = std::nullopt;
        const shell_test::ReservedPort reserved;
        port_ = reserved.port;
        driver_ = std::make_unique<shell_test::Child>(
            std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--host=127.0.0.1",
                                     "--port=" + std::to_string(port_)},
            shell_test::environment_with(vars), xvfb.home.path() / "driver.out",
            xvfb.home.path() / "driver.err");
        wd_ = std::make_unique<e2e::Session>(port_);
        e2e::poll<bool>(
            [&]() -> std::optional<bool> { return wd_->driver_up() ? std::optional(true) : std::nullopt; });
    }
    ~Bench() { wd_->end(); }

    bool open() {
        wd_->end();
        if (!wd_->start(VRK_TOOLS_AUTOMATION))
            return false;
        wd_->command("POST", "/timeouts", {{"script", 600000}});
        wd_->set_window_size(1280, 900);
        return wait([&] { return text("location.pathname") == "/login"; });
    }

    // The app's list with `n` orders of the month.
    Figures app(int n, const std::string& shots) {
        Figures f;
        profile_.clear();
        if (!open() || !login())
            return f;
        pg_.superuser_query("DELETE FROM staff01");
        pg_.superuser_query(insert_rows(n));
        const std::string table = app::store::user_workorder_table(USER);
        const int today = static_cast<int>(
            pg_.superuser_query(app::store::for_table(app::store::SQL_SELECT_TODAY, table)).size());
        const int month = static_cast<int>(
            pg_.superuser_query(app::store::for_table(app::store::SQL_SELECT_MONTH, table)).size());
        std::fprintf(stderr, "list_bench: %d orders of the month, %d of today\n", month, today);
        if (month != n)
            std::fprintf(stderr, "list_bench: %d of %d rows in this month\n", month, n);
        const int fed = (n / 3);  // every third fed back
        click_css(".order-count button");
        wait([&] { return number(CARDS) == today && !flag(LOADING); });
        wd_->script(PROBE);

        f.load = choose(1, "本月工单", CARDS + " === " + std::to_string(month) + " && !" + LOADING);
        f.filter = choose(2, "已反馈", CARDS + " === " + std::to_string(fed));
        f.select_all =
            press("全选", "document.querySelectorAll('.order-item .el-checkbox.is-checked').length === " +
                              std::to_string(fed));
        f.tick = click_timed(
            ".order-item .el-checkbox",
            "!document.querySelector('.order-item .el-checkbox').classList.contains('is-checked')");
        clear_select(2);
        wait([&] { return number(CARDS) == month; });
        if (!shots.empty()) {
            std::fprintf(stderr, "list_bench: screenshots\n");
            wd_->script("document.querySelector('.order-list').scrollTop = 0;");
            frames();
            e2e::save_window_png(xvfb_.display, shots + "_wide.png");
            wd_->set_window_size(760, 900);
            wd_->script("document.querySelector('.action-bar').scrollIntoView();");
            frames();
            e2e::save_window_png(xvfb_.display, shots + "_760px.png");
            wd_->set_window_size(1280, 900);
            wd_->script("window.scrollTo(0, 0);");
            frames();
        }
        f.memory = settled_memory();
        const std::string steps = profile_;
        std::fprintf(stderr, "list_bench: ten switches\n");
        for (int round = 1; round <= 10; ++round) {
            choose(1, "今日工单", CARDS + " === " + std::to_string(today) + " && !" + LOADING);
            choose(1, "本月工单", CARDS + " === " + std::to_string(month) + " && !" + LOADING);
            if (round == 1)
                f.first_switch = settled_memory();
        }
        f.tenth_switch = settled_memory();
        profile_ = steps;
        return f;
    }

    // The plain-DOM page of the same cards.
    Figures floor(int n) {
        Figures f;
        profile_.clear();
        if (!open())
            return f;
        auto step = [&](const char* name) {
            auto v = wd_->async_script(FLOOR_PAGE, json::array({n, name}));
            if (!v || !v->is_array() || v->size() != 3)
                return -1.0;
            profile_ += " " + std::to_string(int((*v)[1].get<double>())) + "/" +
                        std::to_string(int((*v)[2].get<double>())) + "/" +
                        std::to_string(int((*v)[0].get<double>()));
            return (*v)[0].get<double>();
        };
        f.load = step("load");
        f.memory = settled_memory();
        f.filter = step("filter");
        f.select_all = step("select_all");
        f.tick = step("tick");
        return f;
    }

private:
    std::string text(const std::string& expression) {
        auto v = wd_->script("const v = (" + expression +
                             "); return v === null || v === undefined ? '' : String(v);");
        return v && v->is_string() ? v->get<std::string>() : std::string();
    }
    int number(const std::string& expression) { return std::atoi(text(expression).c_str()); }
    bool flag(const std::string& expression) { return text(expression) == "true"; }
    bool wait(const std::function<bool()>& condition,
              std::chrono::seconds limit = std::chrono::seconds(600)) {
        return e2e::poll<bool>(
                   [&]() -> std::optional<bool> { return condition() ? std::optional(true) : std::nullopt; },
                   limit)
            .has_value();
    }
    void frames() {
        wd_->async_script(
            "const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => d()));");
    }
    // The web process's RSS once it has stopped falling: sampled each second, at most 20 s, after the
    // collector's timers have had their chance.
    double settled_memory() {
        double last = web_process_mb(driver_->pid);
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            double now = web_process_mb(driver_->pid);
            if (i >= 2 && now > last * 0.99)
                return now;
            last = std::min(last, now);
        }
        return last;
    }
    bool login() {
        auto user = wd_->wait_displayed("//input[@placeholder='请输入用户名']");
        auto pass = wd_->wait_displayed("//input[@placeholder='请输入密码']");
        if (!user || !pass || !wd_->type_over(*user, USER) || !wd_->type_over(*pass, PASSWORD))
            return false;
        auto b = wd_->wait_displayed("//button[normalize-space(.)='登录']");
        return b && wd_->click(*b) && wait([&] { return text("location.pathname") == "/workorder"; }) &&
               wait([&] { return !flag(LOADING); });
    }
    static std::string select_of(int place) {
        return "//div[contains(@class,'action-bar')]/div[contains(@class,'el-select')][" +
               std::to_string(place) + "]";
    }
    void click_css(const std::string& css) {
        if (auto e = wd_->wait_displayed(css, "css selector"))
            wd_->click(*e);
    }
    // The time from the last click's event to `cond` painted; -1 when it never held.
    double measure(const std::string& cond) {
        auto v = wd_->async_script(timed(cond));
        if (v && v->is_array() && v->size() == 3) {
            profile_ += " " + std::to_string(int((*v)[1].get<double>())) + "/" +
                        std::to_string(int((*v)[2].get<double>())) + "/" +
                        std::to_string(int((*v)[0].get<double>()));
            return (*v)[0].get<double>();
        }
        std::fprintf(stderr, "list_bench: %s: %s\n", cond.c_str(), v ? v->dump().c_str() : "no answer");
        return -1.0;
    }
    // Chooses an option of the bar's select at `place` as a person does, once no dropdown is open any
    // more (one that is still fading out would take the click), and times it; a click that the select
    // did not take is made again.
    double choose(int place, const std::string& option, const std::string& cond) {
        const std::string no_dropdown =
            "!Array.from(document.querySelectorAll('.el-select-dropdown')).some((d) => {"
            " const p = d.closest('.el-popper'); return p && getComputedStyle(p).display !== 'none'; })";
        const std::string shows = "document.querySelectorAll('.action-bar > .el-select')[" +
                                  std::to_string(place - 1) + "].textContent.includes(" +
                                  json(option).dump() + ")";
        for (int attempt = 0; attempt < 3; ++attempt) {
            wait([&] { return flag(no_dropdown); }, std::chrono::seconds(20));
            auto s = wd_->wait_displayed(select_of(place) + "//div[contains(@class,'el-select__wrapper')]");
            if (!s || !wd_->click(*s))
                return -1;
            auto o =
                wd_->wait_displayed("//li[contains(@class,'el-select-dropdown__item')][normalize-space(.)=" +
                                    xpath_literal(option) + "]");
            wd_->script("window.__arm();");
            if (!o || !wd_->click(*o))
                return -1;
            if (wait([&] { return flag(shows); }, std::chrono::seconds(20)))
                return measure(cond);
            std::fprintf(stderr, "list_bench: the select did not take %s, again\n", option.c_str());
        }
        return -1;
    }
    double press(const std::string& label, const std::string& cond) {
        auto b = wd_->wait_displayed("//button[normalize-space(.)=" + xpath_literal(label) + "]");
        wd_->script("window.__arm();");
        if (!b || !wd_->click(*b))
            return -1;
        return measure(cond);
    }
    double click_timed(const std::string& css, const std::string& cond) {
        auto e = wd_->find(css);
        wd_->script("window.__arm();");
        if (!e || !wd_->click(*e))
            return -1;
        return measure(cond);
    }
    void clear_select(int place) {
        auto s = wd_->wait_displayed(select_of(place) + "//div[contains(@class,'el-select__wrapper')]");
        if (!s || !wd_->hover(*s))
            return;
        if (auto x = wd_->wait_displayed(select_of(place) + "//*[contains(@class,'el-select__clear')]"))
            wd_->click(*x);
    }

    pg_fixture::Cluster& pg_;
    shell_test::Xvfb& xvfb_;
    int port_ = 0;
    std::unique_ptr<shell_test::Child> driver_;
    std::unique_ptr<e2e::Session> wd_;

public:
    // Per timed step of the last run: script, script + style and layout, and all, in ms.
    std::string profile_;
};

std::string ms(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 0 ? "no answer" : "%.1f ms", v);
    return buf;
}
std::string mb(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 0 ? "no figure" : "%.1f MB", v);
    return buf;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');)
        out.push_back(part);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sizes = {"100", "1000", "5000"}, modes = {"off", "on"};
    std::string shots = LIST_BENCH_SHOTS;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--sizes")
            sizes = split(argv[i + 1]);
        else if (arg == "--modes")
            modes = split(argv[i + 1]);
        else if (arg == "--shots")
            shots = argv[i + 1];
    }
    sim_fixture::clear_proxy_environment();
    pg_fixture::Cluster pg({.time_zone = "Asia/Shanghai"});
    auto sim = sim_fixture::start_with_staff_account();
    if (!sim)
        return 1;
    shell_test::Xvfb xvfb;
    if (xvfb.display.empty()) {
        std::fprintf(stderr, "list_bench: no Xvfb\n");
        return 1;
    }
    if (!shots.empty())
        fs::create_directories(shots);
    for (const auto& mode : modes) {
        Bench bench(pg, xvfb, mode == "on");
        for (const auto& size : sizes) {
            const int n = std::stoi(size);
            std::string shot_base = shots.empty() || n != 1000
                                        ? std::string()
                                        : (fs::path(shots) / ("list_1000_compositing_" + mode)).string();
            Figures app = bench.app(n, shot_base);
            std::printf(
                "compositing %s, %d orders, list card: load %s, filter %s, select all %s, tick %s, memory %s,"
                " after the first switch %s, after the tenth %s\n",
                mode.c_str(), n, ms(app.load).c_str(), ms(app.filter).c_str(), ms(app.select_all).c_str(),
                ms(app.tick).c_str(), mb(app.memory).c_str(), mb(app.first_switch).c_str(),
                mb(app.tenth_switch).c_str());
            std::printf(
                "compositing %s, %d orders, list card, script/layout/all ms of load, filter, select all,"
                " tick:%s\n",
                mode.c_str(), n, bench.profile_.c_str());
            std::fflush(stdout);
            Figures plain = bench.floor(n);
            std::printf(
                "compositing %s, %d orders, plain DOM: load %s, filter %s, select all %s, tick %s, memory "
                "%s\n",
                mode.c_str(), n, ms(plain.load).c_str(), ms(plain.filter).c_str(),
                ms(plain.select_all).c_str(), ms(plain.tick).c_str(), mb(plain.memory).c_str());
            std::printf(
                "compositing %s, %d orders, plain DOM, script/layout/all ms of load, filter, select all,"
                " tick:%s\n",
                mode.c_str(), n, bench.profile_.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
