// The application context: everything the shell takes from the program at start-up (identity, windows,
// security settings, package information, the embedded front end, the permission tables, the icon).
#pragma once

#include <shell/assets.hpp>
#include <shell/permissions.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct WindowConfig {
    std::string label;
    std::string title;
    double width = 800.0;  // inner size, logical pixels
    double height = 600.0;
    std::string url = "index.html";  // an application path
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool zoom_hotkeys_enabled = false;
    bool javascript_disabled = false;
    bool incognito = false;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    std::map<std::string, std::string> headers;
    bool isolation = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    bool freeze_prototype = false;
    std::vector<std::string> capabilities;
};

struct BuildConfig {
    std::filesystem::path frontend_dist;
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct AppConfig {
    Identity identity;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    bool tray_icon = false;
    bool with_global_api = false;
    BuildConfig build;
    BundleConfig bundle;
    std::map<std::string, std::string> plugins;  // plugin name -> settings (JSON text)
};

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numbers without leading zeros.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

struct PackageInfo {
    std::string_view name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view build_name;
};

struct Icon {
    std::span<const unsigned char> rgba;  // rows top to bottom, 4 bytes a pixel
    int width = 0;
    int height = 0;
};

struct Context {
    AppConfig config;
    PackageInfo package;
    AssetTable assets;
    PermissionTables permissions;
    Icon default_window_icon;
    std::optional<Icon> app_icon;
    std::vector<std::string> plugin_global_scripts;
};

}  // namespace shell
