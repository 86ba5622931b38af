// The platform's pages and endpoints and the AI stand-in.
#include "platform.hpp"

#include "routes.hpp"
#include "text.hpp"

#include <base/ascii.hpp>

#include <chrono>
#include <ctime>

namespace sim {

using Json = nlohmann::ordered_json;

// Answers requests against one Platform held in memory: platform_route picks a handler by exact
// method and path, and each handler reads cookies, query or form fields and returns a Response
// built with html_response, json_response or redirect. Staff pages need a cookie that ajax_login
// tied to an account in staff_sessions, and otherwise redirect to the http login page. The cinema
// pages need a cinema_sid cookie that the token form bound to a cinema code in cinema_sessions.
// chat_completions checks the bearer key and p.ai_fault, then answers with the newest work-order
// id found in the user messages. Handlers change the Platform without locking it, so callers must
// not run them at the same time.
const std::string CINEMA_COOKIE = "cinema_sid";

// ---------------------------------------------------------------------------------------------------------
// Shared answers

std::string base_url(const Platform& p, std::string_view scheme) {
    bool https = scheme == "https";
    unsigned short port = https ? p.https_port : p.http_port;
    std::string url = std::string(scheme) + "://" + p.address;
    if (port != (https ? 443 : 80))
        url += ":" + std::to_string(port);
    return url;
}

// Sets no reason phrase, so the server sends the standard phrase for the status.
Response html_response(int status, std::string body) {
    Response res;
    res.status = status;
    res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    res.body = std::move(body);
    return res;
}

Response json_response(int status, const Json& body) {
    Response res;
    res.status = status;
    res.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    // Compact output with ensure_ascii off, so Chinese text goes out as raw UTF-8; invalid UTF-8
    // in any string becomes U+FFFD instead of throwing.
    res.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return res;
}

// The body stays empty; the Location value is used exactly as the caller built it.
Response redirect(int status, std::string location) {
    Response res;
    res.status = status;
    res.headers.emplace_back("Location", std::move(location));
    res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return res;
}

// Title and body are pasted in as they are, so callers must escape any user text first; charset
// only changes the meta tag, not how the text is encoded.
std::string page(std::string_view title, std::string_view body, std::string_view charset = "utf-8") {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"" + std::string(charset) +
           "\">\n<title>" + std::string(title) + " - 影院服务平台</title>\n</head>\n<body>\n" +
           std::string(body) + "\n</body>\n</html>\n";
}

Response not_found() {
    return html_response(404, page("404", "<h1>404 Not Found</h1>"));
}

// Always points to the http login, even when the request came over https.
Response login_redirect(const Platform& p) {
    return redirect(302, base_url(p, "http") + "/user/login");
}

// Local time, in the 19-character form "YYYY-MM-DD HH:MM:SS".
std::string now_text() {
    auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<std::string> cookie(const Request& req, std::string_view name) {
    // Every Cookie header counts; the last piece of a name wins, as PHP reads them.
    std::optional<std::string> value;
    // Header names are matched without regard to case; cookie names are matched exactly.
    for (const auto& [n, v] : req.headers) {
        if (!base::iequals_ascii(n, "Cookie"))
            continue;
        for (const auto& [cn, cv] : parse_cookie_header(v)) {
            if (cn == name)
                value = cv;
        }
    }
    return value;
}

// The user of a valid staff session, if any.
std::optional<std::string> staff_user(const Platform& p, const Request& req) {
    // A session whose user is empty (from a failed login) counts as no session.
    auto sid = cookie(req, p.staff_cookie);
    if (!sid)
        return std::nullopt;
    auto it = p.staff_sessions.find(*sid);
    if (it == p.staff_sessions.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

// Linear scan; the first cinema with that id wins.
const Cinema* cinema_by_id(const Platform& p, std::string_view id) {
    for (const auto& c : p.cinemas) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

// Linear scan; the first cinema with that code wins.
const Cinema* cinema_by_code(const Platform& p, std::string_view code) {
    for (const auto& c : p.cinemas) {
        if (c.code == code)
            return &c;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Staff side: login, dashboard, cinema admin pages, update endpoint

Response login_page() {
    return html_response(200, page("登录", R"(<div class="login-wrap">
<form class="form-signin" id="login-form">
<h2 class="form-signin-heading">影院服务平台</h2>
<input type="text" class="form-control" name="username" placeholder="用户名">
<input type="password" class="form-control" name="password" placeholder="密码">
<button class="btn btn-lg btn-login btn-block" type="submit">登录</button>
</form>
</div>)"));
}

// Both fields default to "" when absent, so a missing field only matches an account whose stored
// value is empty.
Response ajax_login(Platform& p, const Request& req) {
    auto form = parse_form(req.body);
    auto username = first_value(form, "username").value_or("");
    auto password = first_value(form, "password").value_or("");
    const Account* account = nullptr;
    // No break, so when accounts repeat a username and password, the last one wins.
    for (const auto& a : p.accounts) {
        if (a.username == username && a.password == password)
            account = &a;
    }
    // Like a PHP session, every answer starts one; only an accepted login makes it a staff session.
    std::string sid = random_hex(13);
    // Every call adds an entry, even a failed one, so staff_sessions grows by one per login
    // attempt.
    p.staff_sessions[sid] = account ? account->username : "";
    // The status is 200 whether or not the login worked; clients must read "msg" to tell.
    Response res = json_response(200, Json{{"msg", account ? "登录成功" : "用户名或密码错误"}});
    res.headers.emplace_back("Set-Cookie", p.staff_cookie + "=" + sid + "; path=/; HttpOnly");
    return res;
}

Response dashboard(const Platform& p, const Request& req) {
    auto user = staff_user(p, req);
    if (!user)
        return login_redirect(p);
    // The escaped username is the default; an account's display_html replaces it unescaped.
    std::string display = html_escape(*user);
    for (const auto& a : p.accounts) {
        if (a.username == *user && !a.display_html.empty())
            display = a.display_html;
    }
    std::string base = base_url(p, req.scheme);
    std::string body = R"(<header class="header white-bg">
<a href=")" + base + R"(/admin/dashboard" class="logo">影院<span>服务平台</span></a>
<div class="top-nav"><ul class="nav pull-right top-menu"><li class="dropdown">
<a data-toggle="dropdown" class="dropdown-toggle" href="#"><img alt="" src=")" +
                       base + R"(/static/img/avatar.png"><span class="username">)" + display +
                       R"(</span><b class="caret"></b></a>
<ul class="dropdown-menu extended logout"><li><a href=")" +
                       base + R"(/user/logout">退出登录</a></li></ul>
</li></ul></div>
</header>
<aside><ul class="sidebar-menu"><li><a href=")" +
                       base + R"(/admin/evrk/n2nip">影院管理</a></li><li><a href=")" + base +
                       R"(/admin/workorder">工单管理</a></li></ul></aside>
<section id="main-content"><h3>控制台</h3><p>欢迎使用影院服务平台。</p></section>)";
    // Built by hand because the Content-Type differs from html_response; the status stays at
    // Response's default of 200, and the whole page is converted after the UTF-8 text is put
    // together.
    if (p.gbk_dashboard) {
        Response res;
        res.headers.emplace_back("Content-Type", "text/html; charset=gbk");
        res.body = utf8_to_gbk(page("控制台", body, "gbk"));
        return res;
    }
    return html_response(200, page("控制台", body));
}

Response cinema_admin(const Platform& p, const Request& req) {
    if (!staff_user(p, req))
        return login_redirect(p);
    // An empty or absent cinemacode lists every cinema; otherwise only cinemas whose code matches
    // exactly.
    auto query = parse_form(req.query);
    auto code = first_value(query, "cinemacode").value_or("");
    std::string base = base_url(p, req.scheme);
    std::string rows;
    for (const auto& c : p.cinemas) {
        if (!code.empty() && c.code != code)
            continue;
        // Id values go in unescaped; code and name are escaped.
        rows += "<tr><td>" + c.id + "</td><td>" + html_escape(c.code) + "</td><td>" + html_escape(c.name) +
                "</td><td>\n<a class=\"btn btn-primary btn-xs m-bot5\" href=\"" + base +
                "/admin/evrk/view?id=" + c.id +
                "\">查看</a>\n<a class=\"btn btn-info btn-xs m-bot5\" href=\"" + base +
                "/admin/evrk/edit?id=" + c.id + "\"><i class=\"fa fa-pencil\"></i> 编辑</a>\n" +
                "<a class=\"btn btn-danger btn-xs m-bot5\" href=\"" + base + "/admin/evrk/delete?id=" + c.id +
                "\">删除</a>\n</td></tr>\n";
    }
    // The placeholder row appears when no cinema matched, including when the platform has none.
    if (rows.empty())
        rows = "<tr><td colspan=\"4\">没有找到数据</td></tr>\n";
    std::string body =
        "<section class=\"panel\"><header class=\"panel-heading\">影院管理</header>\n"
        "<form class=\"form-inline\" method=\"get\"><input name=\"n2nip\" value=\"\">"
        "<input name=\"cinemacode\" value=\"" +
        html_escape(code) +
        "\"><button class=\"btn btn-info\" type=\"submit\">搜索</button></form>\n"
        "<table class=\"table table-striped\">\n<thead><tr><th>ID</th><th>影院编码</th><th>影院名称</th>"
        "<th>操作</th></tr></thead>\n<tbody>\n" +
        rows + "</tbody>\n</table></section>";
    return html_response(200, page("影院管理", body));
}

Response cinema_edit(const Platform& p, const Request& req) {
    if (!staff_user(p, req))
        return login_redirect(p);
    // An absent id becomes "", which only matches a cinema whose id is empty.
    const Cinema* c = cinema_by_id(p, first_value(parse_form(req.query), "id").value_or(""));
    if (!c)
        return html_response(200, page("编辑影院", "<div class=\"alert alert-danger\">影院不存在</div>"));
    std::string base = base_url(p, req.scheme);
    std::string body =
        "<section class=\"panel\"><header class=\"panel-heading\">编辑影院</header>\n"
        "<div class=\"panel-body\">\n"
        "<a class=\"btn btn-default\" href=\"" +
        base + "/admin/evrk/n2nip\">返回列表</a>\n<a class=\"btn btn-default not-cinema\" href=\"" + base +
        "/admin/evrk/vrkconfig?id=" + c->id +
        "\">VRK配置</a>\n<form class=\"form-horizontal\">\n<input class=\"form-control\" "
        "name=\"cinema_code\" value=\"" +
        html_escape(c->code) + "\">\n<input class=\"form-control\" name=\"cinema_name\" value=\"" +
        html_escape(c->name) + "\">\n</form>\n</div></section>";
    return html_response(200, page("编辑影院", body));
}

Response cinema_config(const Platform& p, const Request& req) {
    if (!staff_user(p, req))
        return login_redirect(p);
    const Cinema* c = cinema_by_id(p, first_value(parse_form(req.query), "id").value_or(""));
    if (!c)
        return html_response(200, page("VRK配置", "<div class=\"alert alert-danger\">影院不存在</div>"));
    // The work-order address is always built for https, whatever scheme the request used; the
    // token is shown escaped.
    std::string body =
        "<section class=\"panel\"><header class=\"panel-heading\">VRK配置</header>\n"
        "<form class=\"form-horizontal\">\n<input type=\"hidden\" name=\"id\" value=\"" +
        c->id + "\">\n<label>工单地址</label><input class=\"form-control\" name=\"vrk_url\" value=\"" +
        base_url(p, "https") +
        "/cinema/workorder\" readonly>\n<label>token</label><input type=\"text\" "
        "class=\"form-control\" name=\"token\" value=\"" +
        html_escape(c->token) + "\" readonly>\n</form></section>";
    return html_response(200, page("VRK配置", body));
}

// A missing staff session gets a 302 to the login page, not a JSON error.
Response ajax_update(Platform& p, const Request& req) {
    if (!staff_user(p, req))
        return login_redirect(p);
    auto form = parse_form(req.body);
    auto act = first_value(form, "act").value_or("");
    auto id = first_value(form, "id").value_or("");
    WorkOrder* order = nullptr;
    // No break, so if two work orders share an id, the last one is changed.
    for (auto& w : p.workorders) {
        if (w.id == id)
            order = &w;
    }
    // The action is checked before the order exists, so an unknown act reports 未知操作 even for an
    // unknown id.
    if (act != "confirm_feedback" && act != "close_workorder") {
        return json_response(200, Json{{"code", 0}, {"msg", "未知操作"}});
    }
    if (!order)
        return json_response(200, Json{{"code", 0}, {"msg", "工单不存在"}});
    if (act == "confirm_feedback") {
        // An absent message stores "" as the feedback; marking fed_back does not touch closed.
        order->fed_back = true;
        order->feedback = first_value(form, "message").value_or("");
    } else {
        // Closing leaves fed_back and feedback as they were; status_text shows a closed order as
        // closed either way.
        order->closed = true;
    }
    return json_response(200, Json{{"code", 1}, {"msg", "操作成功"}});
}

// ---------------------------------------------------------------------------------------------------------
// Cinema side: the work-order form (entered with the token), creation, the list

const Cinema* cinema_of_session(const Platform& p, const Request& req) {
    // A session whose cinema code no longer matches any cinema gives nullptr, just like having no
    // cookie.
    auto sid = cookie(req, CINEMA_COOKIE);
    if (!sid)
        return nullptr;
    auto it = p.cinema_sessions.find(*sid);
    return it == p.cinema_sessions.end() ? nullptr : cinema_by_code(p, it->second);
}

// Closed comes before fed back: an order that is both shows 已关闭.
std::string status_text(const WorkOrder& w) {
    if (w.closed)
        return "已关闭";
    if (w.fed_back)
        return "已反馈";
    return "待处理";
}

Response workorder_form(Platform& p, const Request& req, const std::string& token) {
    const Cinema* cinema = nullptr;
    // No break, so when cinemas share a token, the last one wins.
    for (const auto& c : p.cinemas) {
        if (c.token == token)
            cinema = &c;
    }
    // An invalid token still answers 200 and leaves every session as it was.
    if (!cinema)
        return html_response(200, page("工单", "<div class=\"alert alert-danger\">token无效</div>"));
    std::optional<std::string> new_cookie;
    auto sid = cookie(req, CINEMA_COOKIE);
    // A known cookie is kept and bound again to this token's cinema, so one browser session can
    // move between cinemas; a new cookie is sent only when none is known.
    if (!sid || !p.cinema_sessions.contains(*sid)) {
        sid = random_hex(16);
        new_cookie = CINEMA_COOKIE + "=" + *sid + "; path=/";
    }
    p.cinema_sessions[*sid] = cinema->code;
    std::string base = base_url(p, "https");
    std::string body =
        "<section class=\"panel\"><header class=\"panel-heading\">" + html_escape(cinema->name) +
        " - 提交工单</header>\n<form id=\"workorder-form\" method=\"post\" action=\"" + base +
        "/cinema/workorder/ajax_create\">\n"
        "<select name=\"type\"><option value=\"1\">设备故障</option><option value=\"2\">系统问题"
        "</option><option value=\"99\">其他</option></select>\n"
        "<textarea name=\"describe\" placeholder=\"问题描述\"></textarea>\n"
        "<input type=\"file\" name=\"input_file[]\" multiple>\n"
        "<label><input type=\"radio\" name=\"visit_way\" value=\"1\" checked>远程</label>\n"
        "<label><input type=\"radio\" name=\"visit_way\" value=\"2\">上门</label>\n"
        "<select name=\"contact_way\"><option value=\"mobile\">手机</option><option value=\"wx\">微信"
        "</option></select>\n<input name=\"contact\" placeholder=\"联系方式\">\n"
        "<button class=\"btn btn-primary\" type=\"submit\">提交</button>\n</form>\n"
        "<a class=\"btn btn-default\" href=\"" +
        base + "/cinema/workorder\">我的工单</a></section>";
    Response res = html_response(200, page("提交工单", body));
    if (new_cookie)
        res.headers.emplace_back("Set-Cookie", *new_cookie);
    return res;
}

Response workorder_list(const Platform& p, const Request& req) {
    const Cinema* cinema = cinema_of_session(p, req);
    if (!cinema)
        return login_redirect(p);
    std::string base = base_url(p, "https");
    std::string rows;
    // Newest first, as the platform lists them.
    for (auto it = p.workorders.rbegin(); it != p.workorders.rend(); ++it) {
        if (it->cinema != cinema->code)
            continue;
        rows += "<tr><td>" + it->id + "</td><td>" + html_escape(it->type) + "</td><td>" +
                html_escape(it->describe) + "</td><td>" + status_text(*it) + "</td><td>" + it->created_at +
                "</td><td><a class=\"btn btn-info btn-xs\" href=\"" + base +
                "/cinema/workorder/detail?id=" + it->id + "\">详情</a></td></tr>\n";
    }
    if (rows.empty())
        rows = "<tr><td colspan=\"6\">暂无工单</td></tr>\n";
    std::string body =
        "<section class=\"panel\"><header class=\"panel-heading\">" + html_escape(cinema->name) +
        " - 我的工单</header>\n<table class=\"table table-striped\">\n<thead><tr><th>工单号</th>"
        "<th>类型</th><th>问题描述</th><th>状态</th><th>提交时间</th><th>操作</th></tr></thead>\n"
        "<tbody>\n" +
        rows + "</tbody>\n</table></section>";
    return html_response(200, page("我的工单", body));
}

// Any token parameter, even an empty one, leads to the form; only its absence leads to the list.
Response workorder_page(Platform& p, const Request& req) {
    auto token = first_value(parse_form(req.query), "token");
    return token ? workorder_form(p, req, *token) : workorder_list(p, req);
}

Response workorder_detail(const Platform& p, const Request& req) {
    const Cinema* cinema = cinema_of_session(p, req);
    if (!cinema)
        return login_redirect(p);
    auto id = first_value(parse_form(req.query), "id").value_or("");
    // Lookup is limited to the session's cinema, so another cinema's order id shows 工单不存在.
    for (const auto& w : p.workorders) {
        if (w.id == id && w.cinema == cinema->code) {
            return html_response(
                200, page("工单详情", "<dl><dt>工单号</dt><dd>" + w.id + "</dd><dt>问题描述</dt><dd>" +
                                          html_escape(w.describe) + "</dd><dt>状态</dt><dd>" +
                                          status_text(w) + "</dd></dl>"));
        }
    }
    return html_response(200, page("工单详情", "<div class=\"alert alert-danger\">工单不存在</div>"));
}

// With no cinema session the answer is JSON with code 0, not a redirect, since this is the form's
// submit endpoint.
Response ajax_create(Platform& p, const Request& req) {
    const Cinema* cinema = cinema_of_session(p, req);
    if (!cinema)
        return json_response(200, Json{{"code", 0}, {"msg", "页面已过期，请重新进入"}});
    auto form = parse_form(req.body);
    WorkOrder w;
    w.cinema = cinema->code;
    w.type = first_value(form, "type").value_or("");
    w.describe = first_value(form, "describe").value_or("");
    w.visit_way = first_value(form, "visit_way").value_or("");
    // contact_way and contact stay optional, so an absent field is kept apart from an empty one.
    w.contact_way = first_value(form, "contact_way");
    w.contact = first_value(form, "contact");
    // Both checks run after the fields are read and before an id is taken, so a rejected form uses
    // up no id.
    if (w.type.empty())
        return json_response(200, Json{{"code", 0}, {"msg", "请选择工单类型"}});
    if (w.describe.empty())
        return json_response(200, Json{{"code", 0}, {"msg", "请填写问题描述"}});
    // next_id grows by one only for a stored order, so accepted orders get consecutive ids.
    w.id = std::to_string(p.next_id++);
    w.created_at = now_text();
    p.workorders.push_back(std::move(w));
    return json_response(200, Json{{"code", 1}, {"msg", "提交成功"}});
}

// ---------------------------------------------------------------------------------------------------------
// AI stand-in

// The id in the first details link of the page: the list shows the newest work order first.
std::string newest_id(std::string_view text) {
    // Works on the list page's HTML pasted into a prompt, where rows run newest first. For
    // "…detail?id=4217\">" it returns "4217"; when the marker is missing, or is followed by no
    // digit, the answer is 未找到工单.
    static constexpr std::string_view marker = "detail?id=";
    auto pos = text.find(marker);
    if (pos == std::string_view::npos)
        return "未找到工单";
    pos += marker.size();
    auto end = pos;
    while (end < text.size() && base::is_ascii_digit(text[end]))
        ++end;
    return end == pos ? "未找到工单" : std::string(text.substr(pos, end - pos));
}

Response ai_error(int status, std::string_view message, std::string_view type) {
    // The error object has the same shape for each status, with "code" always null.
    return json_response(status, Json{{"error", {{"message", message}, {"type", type}, {"code", nullptr}}}});
}

// A wrong or missing key is rejected before any fault applies; the status_401 fault rejects even a
// correct key.
Response chat_completions(const Platform& p, const Request& req) {
    if (header_value(req.headers, "Authorization").value_or("") != "Bearer " + p.ai_key ||
        p.ai_fault == "status_401") {
        return ai_error(401, "Incorrect API key provided.", "invalid_request_error");
    }
    // These faults are checked before the body is parsed, so they answer the same way for any
    // body.
    if (p.ai_fault == "status_500")
        return ai_error(500, "The server had an error.", "server_error");
    if (p.ai_fault == "html_body") {
        return html_response(200, page("Gateway", "<h1>Service temporarily unavailable</h1>"));
    }
    // Parsing without exceptions: bad JSON gives a discarded value instead of throwing.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("messages") ||
        !body["messages"].is_array() || !body.contains("model") || !body["model"].is_string()) {
        return ai_error(400, "Invalid request body.", "invalid_request_error");
    }
    std::string user_text;
    // The string contents of all user messages are joined with no separator; other roles and
    // non-string content are skipped.
    for (const auto& m : body["messages"]) {
        if (m.is_object() && m.value("role", "") == "user" && m.contains("content") &&
            m["content"].is_string()) {
            user_text += m["content"].get<std::string>();
        }
    }
    // trailing_newline and null_content are checked in that order, so if both were set, null would
    // win; ai_fault holds one string, so only one applies.
    Json content = newest_id(user_text);
    if (p.ai_fault == "trailing_newline")
        content = content.get<std::string>() + "\n";
    if (p.ai_fault == "null_content")
        content = nullptr;
    Json choices = Json::array();
    // With no_choices the reply is still 200 with a well-formed body, but "choices" is empty.
    if (p.ai_fault != "no_choices") {
        choices.push_back(Json{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", content}}},
                               {"finish_reason", "stop"}});
    }
    // A rough count of one token per four body bytes: a 1000-byte body gives 250 prompt tokens and
    // 251 in total.
    auto prompt_tokens = static_cast<long long>(req.body.size() / 4);
    // The model is echoed back from the request, which was already checked to be a string.
    return json_response(200, Json{{"id", "chatcmpl-" + random_hex(12)},
                                   {"object", "chat.completion"},
                                   {"created", static_cast<long long>(std::time(nullptr))},
                                   {"model", body["model"]},
                                   {"choices", choices},
                                   {"usage",
                                    {{"prompt_tokens", prompt_tokens},
                                     {"completion_tokens", 1},
                                     {"total_tokens", prompt_tokens + 1}}}});
}

// ---------------------------------------------------------------------------------------------------------

Platform make_platform(std::string address, unsigned short http_port, unsigned short https_port,
                       std::string ai_key) {
    Platform p;
    p.address = std::move(address);
    p.http_port = http_port;
    p.https_port = https_port;
    p.ai_key = std::move(ai_key);
    // Ids keep growing across runs, so a kept database never meets an id twice.
    p.next_id = static_cast<long long>(std::time(nullptr)) % 100000000 * 10;
    return p;
}

std::vector<std::string> add_demo_data(Platform& p) {
    // The password is random for each run and is printed only through the returned lines.
    Account demo{"demo", random_hex(6), ""};
    p.accounts.push_back(demo);
    // The codes printed below must match the first field of each entry here.
    p.cinemas.push_back({"35012401", "演示影城（万达店）", "101", random_hex(16)});
    p.cinemas.push_back({"35012402", "演示影城（中心店）", "102", random_hex(16)});
    p.cinemas.push_back({"44030501", "演示影城（南山店）", "103", random_hex(16)});
    return {"demo login: username " + demo.username + " password " + demo.password,
            "demo cinema codes: 35012401 35012402 44030501"};
}

// Routes of the platform itself; nullopt when the path is none of them.
std::optional<Response> platform_route(Platform& p, const Request& req) {
    // Paths must match exactly and the method must agree; a known path with the wrong method gives
    // nullopt, just like an unknown path.
    const auto& m = req.method;
    const auto& path = req.path;
    if (path == "/user/ajax_login" && m == "POST")
        return ajax_login(p, req);
    if (path == "/user/login" && m == "GET")
        return login_page();
    // Logout erases the cookie's session if there is one and redirects either way; the cookie
    // itself is not cleared.
    if (path == "/user/logout" && m == "GET") {
        if (auto sid = cookie(req, p.staff_cookie))
            p.staff_sessions.erase(*sid);
        return login_redirect(p);
    }
    // The root redirects on the scheme it was asked on, unlike the login redirect.
    if (path == "/" && m == "GET")
        return redirect(302, base_url(p, req.scheme) + "/admin/dashboard");
    if (path == "/admin/dashboard" && m == "GET")
        return dashboard(p, req);
    if (path == "/admin/evrk/n2nip" && m == "GET")
        return cinema_admin(p, req);
    if (path == "/admin/evrk/edit" && m == "GET")
        return cinema_edit(p, req);
    if (path == "/admin/evrk/vrkconfig" && m == "GET")
        return cinema_config(p, req);
    if (path == "/admin/workorder/ajax_update" && m == "POST")
        return ajax_update(p, req);
    if (path == "/cinema/workorder" && m == "GET")
        return workorder_page(p, req);
    if (path == "/cinema/workorder/detail" && m == "GET")
        return workorder_detail(p, req);
    if (path == "/cinema/workorder/ajax_create" && m == "POST")
        return ajax_create(p, req);
    // The AI endpoint shares this router, so it is served on the platform's own address and ports.
    if (path == "/edge/v1/chat/completions" && m == "POST")
        return chat_completions(p, req);
    return std::nullopt;
}

}  // namespace sim
