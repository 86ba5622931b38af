#include <config/context.hpp>
#include <shell/permissions.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const shell::ResolvedGrant& grant() {
    static const shell::ResolvedGrant g = [] {
        auto r = shell::resolve_grant(config::permission_catalogue(), {"core:default", "opener:default"},
                                      {"main"});
        EXPECT_TRUE(r.has_value()) << r.error();
        return *r;
    }();
    return g;
}

TEST(ResolvedGrant, HoldsTheEightySevenKeysInByteOrderEachForMainAndLocalOnly) {
    std::vector<std::string> expected;
    auto add = [&](const std::string& plugin, std::vector<std::string> commands) {
        for (const auto& c : commands)
            expected.push_back("plugin:" + plugin + "|" + c);
    };
    add("app", {"identifier", "name", "shell_version", "version"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
    add("opener", {"open_url", "reveal_item_in_dir"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("resources", {"close"});
    add("tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
         "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add("window", {"available_monitors",
                   "current_monitor",
                   "cursor_position",
                   "get_all_windows",
                   "inner_position",
                   "inner_size",
                   "internal_toggle_maximize",
                   "is_always_on_top",
                   "is_closable",
                   "is_decorated",
                   "is_enabled",
                   "is_focused",
                   "is_fullscreen",
                   "is_maximizable",
                   "is_maximized",
                   "is_minimizable",
                   "is_minimized",
                   "is_resizable",
                   "is_visible",
                   "monitor_from_point",
                   "outer_position",
                   "outer_size",
                   "primary_monitor",
                   "scale_factor",
                   "theme",
                   "title"});
    ASSERT_EQ(expected.size(), 87u);

    std::vector<std::string> keys;
    for (const auto& [key, grants] : grant().allowed) {
        keys.push_back(key);
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0].context, shell::ExecutionContext::local) << key;
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(grants[0].webviews.empty()) << key;
    }
    EXPECT_EQ(keys, expected);  // `expected` is written in ascending byte order
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_TRUE(grant().denied.empty());
    EXPECT_TRUE(grant().command_scopes.empty());
    ASSERT_EQ(grant().global_scopes.size(), 1u);
    const auto& opener = grant().global_scopes.at("opener");
    EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener.deny.empty());
}

TEST(CheckPluginCall, AllowsGrantedQueriesForMainOnlyAndFromTheAppOnly) {
    struct Case {
        std::string key;
        std::string label;
        bool local;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"plugin:window|title", "main", true, true},
        {"plugin:window|title", "other", true, false},
        {"plugin:window|title", "Main", true, false},
        {"plugin:window|title", "main2", true, false},
        {"plugin:window|title", "main", false, false},
        {"plugin:opener|open_url", "main", true, true},
        {"plugin:opener|open_url", "main", false, false},
        {"plugin:opener|open_path", "main", true, false},
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|create", "main", true, false},
        {"plugin:window|set_size", "main", true, false},
        {"plugin:webview|create_webview_window", "main", true, false},
        {"plugin:window|title ", "main", true, false},
        {"plugin:nothing|title", "main", true, false},
    };
    for (const auto& c : cases) {
        auto r = shell::check_plugin_call(grant(), c.key, {c.label, c.local});
        EXPECT_EQ(r.has_value(), c.allowed) << c.key << " for " << c.label << (c.local ? "" : " remote");
        if (!r) {
            EXPECT_NE(r.error().find(c.key), std::string::npos);
        }
    }
}

TEST(CheckPluginCall, ADenyOutweighsAnAllow) {
    shell::ResolvedGrant g = grant();
    g.denied["plugin:window|title"].push_back({shell::ExecutionContext::local, {"*"}, {}});
    EXPECT_FALSE(shell::check_plugin_call(g, "plugin:window|title", {"main", true}).has_value());
}

TEST(IsPluginCommand, OnlyThePrefixMakesAShellCommand) {
    EXPECT_TRUE(shell::is_plugin_command("plugin:window|title"));
    for (const char* name : {"login", "get_cookie", "Plugin:window|title", " plugin:x", "plugin"}) {
        EXPECT_FALSE(shell::is_plugin_command(name)) << name;
    }
}

TEST(UrlScope, TheOpenerOpensMailTelAndWebAddressesOnly) {
    const auto& scope = grant().global_scopes.at("opener");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/a?b#c", true},
        {"http://127.0.0.1/", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"mailto:someone@example.com", true},
        {"tel:+861234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"https:example.com", false},
        {"app://localhost/", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) {
        EXPECT_EQ(shell::url_in_scope(scope, url), ok) << url;
    }
    shell::UrlScope with_deny{{"https://*"}, {"https://blocked.example/*"}};
    EXPECT_TRUE(shell::url_in_scope(with_deny, "https://fine.example/"));
    EXPECT_FALSE(shell::url_in_scope(with_deny, "https://blocked.example/x"));
}

TEST(GlobMatch, StarMatchesAnyRest) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"main", "main", true},   {"main", "main2", false}, {"*", "", true},       {"*", "anything", true},
        {"ma*", "main", true},    {"*in", "main", true},    {"m*n", "main", true}, {"m*x", "main", false},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"", "", true},        {"", "x", false},
    };
    for (const auto& [pattern, text, ok] : cases) {
        EXPECT_EQ(shell::glob_match(pattern, text), ok) << pattern << " ~ " << text;
    }
}

TEST(ResolveGrant, AnUnknownSetIsAnError) {
    EXPECT_FALSE(
        shell::resolve_grant(config::permission_catalogue(), {"core:nothing"}, {"main"}).has_value());
    EXPECT_FALSE(
        shell::resolve_grant(config::permission_catalogue(), {"nothing:default"}, {"main"}).has_value());
}

}  // namespace
