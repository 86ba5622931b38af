/*
 * Builds the catalogue that permission grants are resolved against. It holds one aggregate "core"
 * entry whose default set names the default sets of nine core:* plugins, one generated catalogue
 * per such plugin, and a hand-written opener catalogue. The helper gives each command an allow-
 * and a deny- permission, with the command's underscores turned into dashes in the permission
 * names. Only the allow- permissions of the first list of commands go into a plugin's "default"
 * set. Commands in the second list get permissions too but stay out of every default set.
 */
#include "config/context.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace config {

namespace {

using Names = std::initializer_list<const char*>;

// Permission names use dashes where command names use underscores, so "emit_to" gives "emit-to".
// The command listed inside the permission keeps its underscores.
std::string dashed(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// A plugin whose every command has an "allow-" and a "deny-" permission, and whose set "default" allows
// `defaults`; `others` are commands that no default set allows.
shell::PluginCatalogue plugin(const char* name, Names defaults, Names others) {
    // The catalogue starts with no permissions and exactly one set, "default", so sets[0] in the
    // lambda always refers to that set.
    shell::PluginCatalogue p{name, {}, {{"default", {}}}};
    auto add = [&](const char* command, bool in_default) {
        // The allow- entry lists the command in its second field and the deny- entry in its third.
        // For "set_title" this gives allow-set-title and deny-set-title, both naming set_title.
        p.permissions.push_back({"allow-" + dashed(command), {command}, {}, {}});
        p.permissions.push_back({"deny-" + dashed(command), {}, {command}, {}});
        if (in_default)
            p.sets[0].permissions.push_back("allow-" + dashed(command));
    };
    // Default commands are added before the others, so a plugin's permissions run in allow/deny
    // pairs, in the order the lists give them.
    for (const char* c : defaults)
        add(c, true);
    for (const char* c : others)
        add(c, false);
    return p;
}

}  // namespace

std::vector<shell::PluginCatalogue> permission_catalogue() {
    std::vector<shell::PluginCatalogue> c;
    // The "core" entry has no permissions of its own. Its default set only names the default sets
    // of the core:* catalogues pushed below.
    c.push_back({"core",
                 {},
                 {{"default",
                   {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                    "core:tray:default"}}}});
    // The default set covers version, name, identifier and shell_version. Showing, hiding,
    // default_window_icon and set_app_theme get allow-/deny- pairs but no default allow.
    c.push_back(plugin("core:app", {"version", "name", "identifier", "shell_version"},
                       {"app_show", "app_hide", "default_window_icon", "set_app_theme"}));
    c.push_back(plugin("core:event", {"listen", "unlisten", "emit", "emit_to"}, {}));
    c.push_back(plugin("core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}));
    c.push_back(plugin("core:menu",
                       {"new",
                        "append",
                        "prepend",
                        "insert",
                        "remove",
                        "remove_at",
                        "items",
                        "get",
                        "popup",
                        "create_default",
                        "set_as_app_menu",
                        "set_as_window_menu",
                        "text",
                        "set_text",
                        "is_enabled",
                        "set_enabled",
                        "set_accelerator",
                        "set_as_windows_menu_for_nsapp",
                        "set_as_help_menu_for_nsapp",
                        "is_checked",
                        "set_checked",
                        "set_icon"},
                       {}));
    c.push_back(plugin("core:path",
                       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                        "is_absolute"},
                       {}));
    c.push_back(plugin("core:resources", {"close"}, {}));
    c.push_back(
        plugin("core:tray",
               {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
               {}));
    // Only the four commands in the first list reach core:webview's default set. Creating,
    // closing, resizing and the other commands in the second list are left out of it.
    c.push_back(plugin("core:webview",
                       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
                       {"create_webview", "create_webview_window", "webview_close", "set_webview_size",
                        "set_webview_position", "set_webview_focus", "set_webview_zoom", "webview_show",
                        "webview_hide", "reparent", "print", "clear_all_browsing_data"}));
    // The first list goes into the default set. The second list, from create to set_closable, only
    // gets allow-/deny- pairs.
    c.push_back(plugin("core:window", {"get_all_windows",    "scale_factor",
                                       "inner_position",     "outer_position",
                                       "inner_size",         "outer_size",
                                       "is_fullscreen",      "is_minimized",
                                       "is_maximized",       "is_focused",
                                       "is_decorated",       "is_resizable",
                                       "is_maximizable",     "is_minimizable",
                                       "is_closable",        "is_visible",
                                       "is_enabled",         "title",
                                       "current_monitor",    "primary_monitor",
                                       "monitor_from_point", "available_monitors",
                                       "cursor_position",    "theme",
                                       "is_always_on_top",   "internal_toggle_maximize"},
                       {"create",
                        "close",
                        "destroy",
                        "set_title",
                        "set_size",
                        "set_position",
                        "set_resizable",
                        "maximize",
                        "unmaximize",
                        "minimize",
                        "unminimize",
                        "show",
                        "hide",
                        "center",
                        "set_focus",
                        "set_fullscreen",
                        "set_decorations",
                        "set_always_on_top",
                        "set_min_size",
                        "set_max_size",
                        "set_icon",
                        "start_dragging",
                        "toggle_maximize",
                        "set_skip_taskbar",
                        "request_user_attention",
                        "set_closable"}));

    // The opener entry is written by hand because it does not fit the helper. Its
    // allow-default-urls entry carries no command, only URL patterns in the last field.
    shell::PluginCatalogue opener{"opener", {}, {}};
    opener.permissions = {
        {"allow-open-url", {"open_url"}, {}, {}},
        {"allow-open-path", {"open_path"}, {}, {}},
        {"allow-reveal-item-in-dir", {"reveal_item_in_dir"}, {}, {}},
        {"allow-default-urls", {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}},
        {"deny-open-url", {}, {"open_url"}, {}},
        {"deny-open-path", {}, {"open_path"}, {}},
        {"deny-reveal-item-in-dir", {}, {"reveal_item_in_dir"}, {}},
    };
    // The default set leaves out allow-open-path, so the opener:default set that build_context
    // grants does not allow open_path.
    opener.sets = {{"default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}}};
    c.push_back(std::move(opener));
    return c;
}

}  // namespace config
