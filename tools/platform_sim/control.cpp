// The request log, the fault switches, the /_sim/* control endpoint and the generic /_test/* endpoints.
#include "platform.hpp"
#include "routes.hpp"
#include "text.hpp"

#include <base/ascii.hpp>

#include <charconv>

namespace sim {

using Json = nlohmann::ordered_json;

namespace {

// Every client error from the control and test endpoints goes out as a 400 whose JSON object holds
// a single "error" text.
Response bad_request(std::string message) {
    return json_response(400, Json{{"error", std::move(message)}});
}

// Headers become an array of [name, value] pairs rather than an object, so repeated names and
// their order survive into the log and the echo.
Json headers_json(const Headers& headers) {
    Json out = Json::array();
    for (const auto& [n, v] : headers)
        out.push_back(Json::array({n, v}));
    return out;
}

// Microseconds of the steady clock, which is the system's monotonic clock: comparable across processes.
long long steady_us(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Appends one log entry and returns its sequence number. answered_us starts as null and is filled
// in by mark_answered once the answer's write begins, so an entry left null was never answered
// (for example, a reset). log_seq keeps rising after the log is cleared, so sequence numbers are
// never reused.
long long record(Platform& p, const Request& req) {
    p.log.push_back(Json{{"seq", ++p.log_seq},
                         {"scheme", req.scheme},
                         {"port", req.port},
                         {"method", req.method},
                         {"path", req.path},
                         {"query", req.query},
                         {"headers", headers_json(req.headers)},
                         {"body", req.body},
                         {"received_us", steady_us(req.received)},
                         {"answered_us", nullptr},
                         {"tls_offered", req.tls.offered},
                         {"tls_resumed", req.tls.resumed}});
    return p.log_seq;
}

// Searches from the newest entry backwards, since the answered request is normally among the last.
// If the log was cleared in the meantime, no entry matches and nothing changes.
void mark_answered(Platform& p, long long seq, std::chrono::steady_clock::time_point handed) {
    long long now = steady_us(handed);
    for (auto it = p.log.rbegin(); it != p.log.rend(); ++it) {
        if ((*it)["seq"] == seq) {
            (*it)["answered_us"] = now;
            return;
        }
    }
}

// Accepts only a whole decimal int, because from_chars must consume every character. "302" gives
// 302, while "30x", " 302" and "" give nullopt.
std::optional<int> to_int(std::string_view s) {
    int v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Declared ahead because apply_fault falls back to the normal route, which is defined below with
// the /_test/ handlers.
Response route(Platform& p, const Request& req);

// ---------------------------------------------------------------------------------------------------------
// Faults

template <class T>
bool read(const nlohmann::json& j, const char* key, T& out) {
    // A missing or null key leaves `out` untouched and counts as success. Only a present value of
    // the wrong JSON kind fails, so the caller's defaults survive an absent field.
    if (!j.contains(key) || j[key].is_null())
        return true;
    try {
        out = j[key].get<T>();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Fills `path` and `f` from one JSON object and returns an error text, or nullopt on success. The
// optional fields are read into plain locals first and copied into `f` only when their key is
// present. An absent key therefore leaves the field empty rather than set to "" or 0.
std::optional<std::string> parse_fault(const nlohmann::json& j, std::string& path, Fault& f) {
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
        return "a fault needs a \"path\" text";
    path = j["path"].get<std::string>();
    std::string method, reason, ctype, body, body_hex;
    int status = 0;
    // The && chain stops at the first field of the wrong kind. Fields before it may already be
    // written into `f`, but the caller drops `f` on any error.
    bool ok = read(j, "method", method) && read(j, "status", status) && read(j, "reason", reason) &&
              read(j, "ctype", ctype) && read(j, "body", body) && read(j, "body_hex", body_hex) &&
              read(j, "set_cookie", f.set_cookie) && read(j, "delay_ms", f.delay_ms) &&
              read(j, "reset_before_head", f.reset_before_head) && read(j, "cut_body", f.cut_body) &&
              read(j, "stall_body_ms", f.stall_body_ms) && read(j, "endless_body", f.endless_body) &&
              read(j, "body_size", f.body_size) && read(j, "head_size", f.head_size) &&
              read(j, "redirect_to_login", f.redirect_to_login) &&
              read(j, "redirect_loop", f.redirect_loop) && read(j, "hold", f.hold) &&
              read(j, "after", f.after) && read(j, "times", f.times);
    std::vector<std::vector<std::string>> headers;
    ok = ok && read(j, "headers", headers);
    if (!ok)
        return "a fault field has the wrong kind";
    // Each entry must be exactly a pair. [["X-A","1"]] adds the header X-A: 1, while [["X-A"]]
    // rejects the whole fault.
    for (const auto& h : headers) {
        if (h.size() != 2)
            return "\"headers\" holds [name, value] pairs";
        f.headers.emplace_back(h[0], h[1]);
    }
    if (j.contains("method"))
        f.method = method;
    if (j.contains("status"))
        f.status = status;
    if (j.contains("reason"))
        f.reason = reason;
    if (j.contains("ctype"))
        f.ctype = ctype;
    if (j.contains("body"))
        f.body = body;
    // body_hex is applied after body, so when both are given the decoded bytes win.
    if (j.contains("body_hex")) {
        auto bytes = from_hex(body_hex);
        if (!bytes)
            return "\"body_hex\" is not hex";
        f.body = *bytes;
    }
    return std::nullopt;
}

// The fault for this request, used up by one when it is limited.
std::optional<Fault> take_fault(Platform& p, const Request& req) {
    // Faults are keyed by exact path; the query plays no part in matching.
    auto it = p.faults.find(req.path);
    if (it == p.faults.end())
        return std::nullopt;
    // A fault bound to another method lets the request through and consumes neither `after` nor
    // `times`.
    if (it->second.method && *it->second.method != req.method)
        return std::nullopt;
    // With after 2, the first two matching requests go through normally and the third gets the
    // fault.
    if (it->second.after > 0) {
        --it->second.after;
        return std::nullopt;
    }
    // The copy is taken before the counters change, so the fault still applies to this request
    // even when it is erased just below.
    Fault f = it->second;
    // times counts down only when positive. With times 1 the fault fires once and is removed; with
    // times 0 it stays until cleared.
    if (it->second.times > 0 && --it->second.times == 0)
        p.faults.erase(it);
    return f;
}

// The kind of answer is chosen by priority: reset, then login redirect, then redirect loop, then a
// fixed body, and otherwise the normal route's answer with status and content type overridden. The
// modifiers after the branch (reason, cookies, extra headers, body shaping, delay, hold) apply to
// every kind.
Response apply_fault(Platform& p, const Request& req, const Fault& f) {
    Response res;
    if (f.reset_before_head) {
        res.reset_before_head = true;
    } else if (f.redirect_to_login) {
        res = login_redirect(p);
    } else if (f.redirect_loop) {
        // Redirects to the very same target on this server, so a client that follows redirects
        // keeps coming back.
        res = redirect(302, base_url(p, req.scheme) + req.target);
    } else if (f.body) {
        res.status = f.status.value_or(200);
        res.body = *f.body;
        if (f.ctype)
            res.headers.emplace_back("Content-Type", *f.ctype);
    } else {
        res = route(p, req);
        if (f.status)
            res.status = *f.status;
        if (f.ctype) {
            // Any Content-Type the route set is removed case-insensitively first, so the answer
            // carries only the fault's value.
            std::erase_if(res.headers,
                          [](const auto& h) { return base::iequals_ascii(h.first, "Content-Type"); });
            res.headers.emplace_back("Content-Type", *f.ctype);
        }
    }
    if (f.reason)
        res.reason = f.reason;
    Headers cookies;
    for (const auto& c : f.set_cookie)
        cookies.emplace_back("Set-Cookie", c);
    // Set-Cookie lines go in front of the answer's own headers, and the fault's extra headers go
    // at the end.
    res.headers.insert(res.headers.begin(), cookies.begin(), cookies.end());
    res.headers.insert(res.headers.end(), f.headers.begin(), f.headers.end());
    res.cut_body = f.cut_body;
    res.stall_body = std::chrono::milliseconds(f.stall_body_ms);
    res.endless_body = f.endless_body;
    res.body_size = f.body_size;
    res.head_size = f.head_size;
    res.delay = std::chrono::milliseconds(f.delay_ms);
    if (f.hold) {
        // All held requests on a path share one Gate, created on first use. Their connections wait
        // until open_gate opens it.
        auto& gate = p.gates[req.path];
        if (!gate)
            gate = std::make_shared<Gate>();
        res.gate = gate;
    }
    return res;
}

// ---------------------------------------------------------------------------------------------------------
// /_sim/*

std::optional<std::string> apply_config(Platform& p, const nlohmann::json& j) {
    // Each key present replaces only its own setting, and the lists are replaced whole. A value of
    // the wrong kind stops processing there and returns the message, but keys applied before it
    // stay applied.
    if (!j.is_object())
        return "the configuration is a JSON object";
    try {
        if (j.contains("accounts")) {
            p.accounts.clear();
            for (const auto& a : j["accounts"]) {
                p.accounts.push_back({a.at("username").get<std::string>(),
                                      a.at("password").get<std::string>(),
                                      a.value("display_html", std::string())});
            }
        }
        if (j.contains("cinemas")) {
            p.cinemas.clear();
            // Defaults are numbered by 1-based position. The third cinema without an "id" gets
            // "103", and a missing token becomes fresh random hex.
            int n = 0;
            for (const auto& c : j["cinemas"]) {
                ++n;
                p.cinemas.push_back(
                    {c.at("code").get<std::string>(), c.value("name", "影城" + std::to_string(n)),
                     c.value("id", std::to_string(100 + n)), c.value("token", random_hex(16))});
            }
        }
        if (j.contains("ai_key"))
            p.ai_key = j["ai_key"].get<std::string>();
        if (j.contains("gbk_dashboard"))
            p.gbk_dashboard = j["gbk_dashboard"].get<bool>();
        if (j.contains("staff_cookie"))
            p.staff_cookie = j["staff_cookie"].get<std::string>();
        if (j.contains("ai_fault"))
            p.ai_fault = j["ai_fault"].get<std::string>();
        if (j.contains("next_id"))
            p.next_id = j["next_id"].get<long long>();
    } catch (const nlohmann::json::exception& e) {
        return std::string("bad configuration: ") + e.what();
    }
    return std::nullopt;
}

// Uses the same keys apply_config reads, so a GET result can be posted back to restore the same
// settings.
Json config_json(const Platform& p) {
    Json accounts = Json::array();
    for (const auto& a : p.accounts) {
        accounts.push_back(
            {{"username", a.username}, {"password", a.password}, {"display_html", a.display_html}});
    }
    Json cinemas = Json::array();
    for (const auto& c : p.cinemas) {
        cinemas.push_back({{"code", c.code}, {"name", c.name}, {"id", c.id}, {"token", c.token}});
    }
    return Json{{"accounts", accounts},
                {"cinemas", cinemas},
                {"ai_key", p.ai_key},
                {"gbk_dashboard", p.gbk_dashboard},
                {"staff_cookie", p.staff_cookie},
                {"ai_fault", p.ai_fault},
                {"next_id", p.next_id}};
}

// Unset optional work-order fields become JSON null. Sessions with an empty user are left out, and
// a user with several sessions is listed once per session.
Json state_json(const Platform& p) {
    Json orders = Json::array();
    for (const auto& w : p.workorders) {
        orders.push_back({{"id", w.id},
                          {"cinema", w.cinema},
                          {"type", w.type},
                          {"describe", w.describe},
                          {"visit_way", w.visit_way},
                          {"contact_way", w.contact_way ? Json(*w.contact_way) : Json(nullptr)},
                          {"contact", w.contact ? Json(*w.contact) : Json(nullptr)},
                          {"created_at", w.created_at},
                          {"fed_back", w.fed_back},
                          {"feedback", w.feedback ? Json(*w.feedback) : Json(nullptr)},
                          {"closed", w.closed}});
    }
    Json users = Json::array();
    for (const auto& [sid, user] : p.staff_sessions) {
        if (!user.empty())
            users.push_back(user);
    }
    return Json{{"workorders", orders}, {"logged_in", users}};
}

// Lets the held answers of a path go out; later requests are not held by this gate.
void open_gate(Platform& p, const std::string& path) {
    if (auto it = p.gates.find(path); it != p.gates.end()) {
        // The flag is set before the map entry is dropped. Waiting connections hold their own
        // shared_ptr, so they still see it open, and the next hold on this path creates a new,
        // closed gate.
        it->second->open = true;
        p.gates.erase(it);
    }
}

// Dispatches on exact path and method. Anything else, including a known path with another method,
// gets 404.
Response control(Platform& p, const Request& req) {
    const auto& m = req.method;
    if (req.path == "/_sim/log" && m == "GET")
        return json_response(200, p.log);
    if (req.path == "/_sim/log" && m == "DELETE") {
        p.log = Json::array();
        return json_response(200, Json{{"ok", true}});
    }
    if (req.path == "/_sim/fault" && m == "POST") {
        // Parsed without exceptions. A single object is wrapped into a one-item array, so one POST
        // can set one fault or several.
        auto j = nlohmann::json::parse(req.body, nullptr, false);
        if (j.is_discarded())
            return bad_request("the body is not JSON");
        if (!j.is_array())
            j = nlohmann::json::array({j});
        // Every item is validated before any is stored, so one bad item leaves the fault table
        // unchanged. Each stored fault replaces any fault already on its path, and a later item
        // for the same path overrides an earlier one.
        std::vector<std::pair<std::string, Fault>> parsed;
        for (const auto& item : j) {
            std::string path;
            Fault f;
            if (auto err = parse_fault(item, path, f))
                return bad_request(*err);
            parsed.emplace_back(path, f);
        }
        for (auto& [path, f] : parsed)
            p.faults[path] = f;
        return json_response(200, Json{{"ok", true}});
    }
    if (req.path == "/_sim/fault" && m == "DELETE") {
        // A cleared fault holds nothing back any more.
        if (auto path = first_value(parse_form(req.query), "path")) {
            p.faults.erase(*path);
            open_gate(p, *path);
        } else {
            p.faults.clear();
            // Each open_gate call erases the entry it opens, so the loop ends once every gate is
            // opened.
            while (!p.gates.empty())
                open_gate(p, p.gates.begin()->first);
        }
        return json_response(200, Json{{"ok", true}});
    }
    if (req.path == "/_sim/release" && m == "POST") {
        auto path = first_value(parse_form(req.query), "path");
        if (!path)
            return bad_request("release needs ?path=");
        // The fault is dropped only if it holds. A fault on the path that does not hold stays in
        // place, though its gate is still opened.
        if (auto it = p.faults.find(*path); it != p.faults.end() && it->second.hold)
            p.faults.erase(it);
        open_gate(p, *path);
        return json_response(200, Json{{"ok", true}});
    }
    if (req.path == "/_sim/config" && m == "POST") {
        auto j = nlohmann::json::parse(req.body, nullptr, false);
        if (j.is_discarded())
            return bad_request("the body is not JSON");
        if (auto err = apply_config(p, j))
            return bad_request(*err);
        return json_response(200, config_json(p));
    }
    if (req.path == "/_sim/config" && m == "GET")
        return json_response(200, config_json(p));
    if (req.path == "/_sim/state" && m == "GET")
        return json_response(200, state_json(p));
    return not_found();
}

// ---------------------------------------------------------------------------------------------------------
// /_test/*

Response test_echo(const Request& req) {
    // Echoes the request as the server parsed it, so a test can see exactly what a client sent.
    return json_response(200, Json{{"method", req.method},
                                   {"path", req.path},
                                   {"query", req.query},
                                   {"headers", headers_json(req.headers)},
                                   {"body", req.body}});
}

// The query's `status` (or the fallback) into `res`; false unless it is a three-digit code.
bool read_status(const Pairs& q, std::string_view fallback, Response& res) {
    // Without a status in the query the fallback is used. "abc", 99 and 1000 all fail.
    auto status = to_int(first_value(q, "status").value_or(std::string(fallback)));
    if (!status || *status < 100 || *status > 999)
        return false;
    res.status = *status;
    return true;
}

// Without `to` the answer carries no Location header. Each `cookie` value becomes its own
// Set-Cookie line.
Response test_redirect(const Request& req) {
    auto q = parse_form(req.query);
    Response res;
    if (!read_status(q, "302", res))
        return bad_request("status is a three-digit code");
    if (auto to = first_value(q, "to"))
        res.headers.emplace_back("Location", *to);
    for (const auto& c : all_values(q, "cookie"))
        res.headers.emplace_back("Set-Cookie", c);
    return res;
}

Response test_respond(const Request& req) {
    auto q = parse_form(req.query);
    Response res;
    if (!read_status(q, "200", res))
        return bad_request("status is a three-digit code");
    res.reason = first_value(q, "reason");
    if (auto ctype = first_value(q, "ctype"))
        res.headers.emplace_back("Content-Type", *ctype);
    for (const auto& c : all_values(q, "set_cookie"))
        res.headers.emplace_back("Set-Cookie", c);
    for (const auto& h : all_values(q, "header")) {
        // The header is split at the first colon and a single leading space is dropped. "X-A: 1"
        // gives the value "1", while "X-A:  1" keeps " 1".
        auto colon = h.find(':');
        if (colon == std::string::npos)
            return bad_request("header is Name:value");
        auto value = h.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        res.headers.emplace_back(h.substr(0, colon), value);
    }
    // body_hex takes precedence over body. With neither, the body is empty.
    if (auto hex = first_value(q, "body_hex")) {
        auto bytes = from_hex(*hex);
        if (!bytes)
            return bad_request("body_hex is not hex");
        res.body = *bytes;
    } else if (auto body = first_value(q, "body")) {
        res.body = *body;
    }
    return res;
}

Response route(Platform& p, const Request& req) {
    // The /_test/ endpoints are tried before the platform's own routes, which yield nothing for
    // paths they do not serve.
    if (req.path == "/_test/echo")
        return test_echo(req);
    if (req.path == "/_test/redirect")
        return test_redirect(req);
    if (req.path == "/_test/respond")
        return test_respond(req);
    if (auto r = platform_route(p, req))
        return std::move(*r);
    return not_found();
}

}  // namespace

Response handle(Platform& p, const Request& req) {
    // /_sim/ requests are answered only over plain http and are never logged or faulted. Every
    // other request is logged before any fault is taken, so a request that a fault resets still
    // appears, with answered_us left null.
    if (req.path.starts_with("/_sim/"))
        return req.scheme == "http" ? control(p, req) : not_found();
    long long seq = record(p, req);
    auto f = take_fault(p, req);
    Response res = f ? apply_fault(p, req, *f) : route(p, req);
    // The callback captures `p` by reference and runs after the write, so the Platform must
    // outlive every connection.
    res.written = [&p, seq](auto handed) { mark_answered(p, seq, handed); };
    return res;
}

}  // namespace sim
