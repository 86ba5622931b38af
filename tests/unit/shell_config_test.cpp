#include <config/context.hpp>
#include <shell/context.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(BuildContext, IdentityWindowAndPackageAreTheFixedConfiguration) {
    auto built = config::build_context();
    ASSERT_TRUE(built.has_value()) << built.error();
    const shell::Context& c = *built;

    EXPECT_EQ(c.config.identity.product_name, "vrk_tools");
    EXPECT_EQ(c.config.identity.version, "0.1.0");
    EXPECT_EQ(c.config.identity.identifier, "com.vrk-tools.app");

    ASSERT_EQ(c.config.windows.size(), 1u);
    const shell::WindowConfig& w = c.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "vrk_tools");
    EXPECT_EQ(w.width, 800.0);
    EXPECT_EQ(w.height, 600.0);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations);
    EXPECT_TRUE(w.visible && w.focus);
    EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.always_on_top || w.javascript_disabled);

    EXPECT_FALSE(c.config.security.csp.has_value());
    EXPECT_FALSE(c.config.security.dev_csp.has_value());
    EXPECT_TRUE(c.config.security.headers.empty());
    EXPECT_FALSE(c.config.security.asset_protocol_enabled);
    EXPECT_TRUE(c.config.security.asset_protocol_scope.empty());
    EXPECT_FALSE(c.config.security.freeze_prototype);
    EXPECT_FALSE(c.config.tray_icon);
    EXPECT_FALSE(c.config.with_global_api);
    EXPECT_TRUE(c.config.plugins.empty());
    EXPECT_EQ(c.config.build.frontend_dist, std::filesystem::path("../dist"));

    EXPECT_EQ(c.package.name, "vrk_tools");
    EXPECT_EQ(c.package.version.major, 0u);
    EXPECT_EQ(c.package.version.minor, 1u);
    EXPECT_EQ(c.package.version.patch, 0u);
    EXPECT_TRUE(c.package.version.pre.empty() && c.package.version.build.empty());
    EXPECT_EQ(c.package.authors, "you");
    EXPECT_EQ(c.package.build_name, "vrk_tools");

    EXPECT_EQ(c.default_window_icon.width, 16);
    EXPECT_EQ(c.default_window_icon.height, 16);
    EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);
    // Referenced where it is stored, not copied.
    EXPECT_EQ(c.default_window_icon.rgba.data(), config::default_window_icon().rgba.data());
    EXPECT_FALSE(c.app_icon.has_value());
    EXPECT_TRUE(c.plugin_global_scripts.empty());

    EXPECT_EQ(c.permissions.grant.allowed.size(), 87u);
    EXPECT_FALSE(c.assets.entries.empty());
}

TEST(BuildContext, TheBundleIconsExist) {
    auto c = config::build_context();
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->config.bundle.icons.size(), 5u);
    for (const auto& icon : c->config.bundle.icons) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(VRK_SOURCE_DIR) / "config" / icon))
            << icon;
    }
}

TEST(PermissionCatalogue, ElevenPluginsAndTheCoreDefaultSet) {
    const auto catalogue = config::permission_catalogue();
    std::vector<std::string> names;
    for (const auto& p : catalogue)
        names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                               "core:path", "core:resources", "core:tray", "core:webview",
                                               "core:window", "opener"}));
    ASSERT_EQ(catalogue[0].sets.size(), 1u);
    EXPECT_TRUE(catalogue[0].permissions.empty());
    EXPECT_EQ(catalogue[0].sets[0].permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    for (const auto& p : catalogue) {
        bool has_default = false;
        for (const auto& s : p.sets)
            has_default |= s.identifier == "default";
        EXPECT_TRUE(has_default) << p.name;
        for (const auto& perm : p.permissions) {
            if (perm.identifier.starts_with("allow-") && !perm.allow.empty()) {
                std::string dashed = perm.allow[0];
                std::replace(dashed.begin(), dashed.end(), '_', '-');
                EXPECT_EQ(perm.identifier, "allow-" + dashed);
            }
        }
    }
    EXPECT_EQ(catalogue.back().sets[0].permissions,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

TEST(ParseSemver, Versions) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0.1.0", true},   {"1.2.3-rc.1+b5", true}, {"10.20.30", true}, {"0.1", false},    {"0.1.0.0", false},
        {"01.1.0", false}, {"a.b.c", false},        {"1.2.3-", false},  {"1.2.3+", false}, {"", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(shell::parse_semver(text).has_value(), ok) << text;
    }
    auto v = shell::parse_semver("1.2.3-rc.1+b5");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "b5");
}

}  // namespace
