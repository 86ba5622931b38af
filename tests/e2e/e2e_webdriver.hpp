// A small W3C WebDriver client over plain JSON and HTTP for the end-to-end tests: one session of
// WebKitWebDriver on loopback, elements found by CSS or XPath, real clicks and key strokes, scripts, and
// page scripts. A failed request is a gtest failure and yields an empty value.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using nlohmann::json;

inline constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// An XPath string literal for any text (XPath 1.0 has no escapes).
inline std::string xpath_literal(const std::string& s) {
    if (s.find('\'') == std::string::npos)
        return "'" + s + "'";
    std::string out = "concat(";
    size_t start = 0;
    for (size_t q; (q = s.find('\'', start)) != std::string::npos; start = q + 1)
        out += "'" + s.substr(start, q - start) + "', \"'\", ";
    return out + "'" + s.substr(start) + "')";
}

// Polls `probe` every 100 ms until it yields a value or `limit` has passed.
template <class T>
std::optional<T> poll(const std::function<std::optional<T>()>& probe,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto v = probe())
            return v;
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

class Session {
public:
    Session(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(120, 0); }

    bool driver_up() { return static_cast<bool>(http_.Get("/status")); }

    // Starts the browser `binary` (the automation build) with WebKitWebDriver's own environment.
    bool start(const std::string& binary, const json& args = json::array()) {
        json caps = {
            {"capabilities",
             {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
        auto r = http_.Post("/session", caps.dump(), "application/json");
        if (!r || r->status != 200) {
            ADD_FAILURE() << "no WebDriver session: " << (r ? r->body : std::string("no answer"));
            return false;
        }
        base_ = "/session/" + json::parse(r->body)["value"]["sessionId"].get<std::string>();
        return true;
    }
    void end() {
        if (!base_.empty())
            http_.Delete(base_);
        base_.clear();
    }

    // One command; its "value", or nothing (with a test failure unless `quiet`) on an error.
    std::optional<json> command(const std::string& method, const std::string& path, const json& body = {},
                                bool quiet = false) {
        httplib::Result r =
            method == "GET" ? http_.Get(base_ + path)
            : method == "DELETE"
                ? http_.Delete(base_ + path)
                : http_.Post(base_ + path, body.is_null() ? "{}" : body.dump(), "application/json");
        if (!r) {
            ADD_FAILURE() << method << " " << path << ": no answer from WebDriver";
            return std::nullopt;
        }
        json answer = json::parse(r->body, nullptr, false);
        if (r->status != 200 || answer.is_discarded()) {
            if (!quiet)
                ADD_FAILURE() << method << " " << path << " " << body.dump() << ": " << r->status << " "
                              << r->body.substr(0, 600);
            return std::nullopt;
        }
        return answer["value"];
    }

    std::optional<json> script(const std::string& body, const json& args = json::array()) {
        return command("POST", "/execute/sync", {{"script", body}, {"args", args}});
    }
    // A script that ends by calling its last argument with the result.
    std::optional<json> async_script(const std::string& body, const json& args = json::array()) {
        return command("POST", "/execute/async", {{"script", body}, {"args", args}});
    }

    // The first element matching, or nothing; `using_` is "css selector" or "xpath".
    std::optional<std::string> find(const std::string& value, const std::string& using_ = "css selector") {
        auto v = command("POST", "/element", {{"using", using_}, {"value", value}}, true);
        if (!v || !v->contains(ELEMENT_KEY))
            return std::nullopt;
        return (*v)[ELEMENT_KEY].get<std::string>();
    }
    std::vector<std::string> find_all(const std::string& value, const std::string& using_ = "css selector") {
        std::vector<std::string> out;
        auto v = command("POST", "/elements", {{"using", using_}, {"value", value}}, true);
        if (v && v->is_array())
            for (const auto& e : *v)
                out.push_back(e[ELEMENT_KEY].get<std::string>());
        return out;
    }
    // The first displayed element matching, waiting for it to appear.
    std::optional<std::string> wait_displayed(const std::string& value, const std::string& using_ = "xpath",
                                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return poll<std::string>(
            [&]() -> std::optional<std::string> {
                for (const auto& e : find_all(value, using_)) {
                    auto shown = command("GET", "/element/" + e + "/displayed", {}, true);
                    if (shown && *shown == true)
                        return e;
                }
                return std::nullopt;
            },
            limit);
    }

    bool click(const std::string& element) {
        return command("POST", "/element/" + element + "/click").has_value();
    }
    bool send_keys(const std::string& element, const std::string& text) {
        return command("POST", "/element/" + element + "/value", {{"text", text}}).has_value();
    }
    // Replaces a field's text as a person would: the field focused with its text selected, then typed over.
    bool type_over(const std::string& element, const std::string& text) {
        auto selected = command("POST", "/execute/sync",
                                {{"script", "arguments[0].focus(); arguments[0].select();"},
                                 {"args", json::array({{{ELEMENT_KEY, element}}})}});
        return selected &&
               send_keys(element, text.empty() ? std::string("\xEE\x80\x83") : text);  // Backspace
    }
    std::optional<json> property(const std::string& element, const std::string& name) {
        return command("GET", "/element/" + element + "/property/" + name);
    }

    bool navigate(const std::string& url) { return command("POST", "/url", {{"url", url}}).has_value(); }
    bool set_window_size(int width, int height) {
        return command("POST", "/window/rect", {{"width", width}, {"height", height}}).has_value();
    }
    // Moves the pointer over an element, as for a hover.
    bool hover(const std::string& element) {
        json move = {{"type", "pointerMove"},
                     {"duration", 0},
                     {"origin", {{ELEMENT_KEY, element}}},
                     {"x", 0},
                     {"y", 0}};
        json actions = {{"actions",
                         {{{"type", "pointer"},
                           {"id", "mouse"},
                           {"parameters", {{"pointerType", "mouse"}}},
                           {"actions", {move}}}}}};
        return command("POST", "/actions", actions).has_value();
    }

private:
    httplib::Client http_;
    std::string base_;
};

}  // namespace e2e
