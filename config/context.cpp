/*
 * Assembles the shell context from constants. It sets up the identity, one main window, build and
 * bundle paths, and package metadata with a parsed version. It also resolves a permission grant
 * for the main window from the catalogue. A failure to parse the version or resolve the grant
 * returns that error string and builds nothing further.
 */
#include "config/context.hpp"

namespace config {

std::expected<shell::Context, std::string> build_context() {
    shell::Identity identity{"vrk_tools", "0.1.0", "com.vrk-tools.app"};

    shell::WindowConfig window;
    window.label = MAIN_WINDOW;
    window.title = identity.product_name;
    window.width = 800.0;
    window.height = 600.0;
    window.url = "index.html";

    shell::BuildConfig build{std::filesystem::path("../dist")};
    shell::BundleConfig bundle{{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}};

    shell::AppConfig app_config;
    app_config.identity = identity;
    app_config.windows.push_back(window);
    app_config.build = build;
    app_config.bundle = bundle;

    // This is the same version string as the identity. A parse failure returns before any
    // permission work is done.
    auto version = shell::parse_semver("0.1.0");
    if (!version) {
        return std::unexpected(version.error());
    }
    shell::PackageInfo package{"vrk_tools", *version, "you",
                               "A desktop work-order tool for cinema-service staff", "vrk_tools"};

    auto catalogue = permission_catalogue();
    // The catalogue must still be intact here. It is moved into the permission tables only once
    // the grant has succeeded.
    auto grant = shell::resolve_grant(catalogue, {"core:default", "opener:default"}, {MAIN_WINDOW});
    if (!grant) {
        return std::unexpected(grant.error());
    }

    shell::Context context;
    context.config = std::move(app_config);
    context.assets = embedded_assets();
    context.package = package;
    context.permissions = shell::PermissionTables{std::move(catalogue), std::move(*grant)};
    context.default_window_icon = default_window_icon();
    return context;
}

}  // namespace config
