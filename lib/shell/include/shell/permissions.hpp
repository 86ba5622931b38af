// Permissions of the shell's own commands ("plugin:NAME|COMMAND"): the catalogue each plugin brings, the
// grant resolved from named permission sets, and the check of one call against it.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Permission {
    std::string identifier;          // "allow-open-url"
    std::vector<std::string> allow;  // command names
    std::vector<std::string> deny;
    std::vector<std::string> scope_allow_urls;  // `url` entries of the permission's scope
};

struct PermissionSet {
    std::string identifier;                // "default"
    std::vector<std::string> permissions;  // "allow-x" within the plugin, or "plugin:name" elsewhere
};

struct PluginCatalogue {
    std::string name;  // "core:window", "opener"
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;
};

enum class ExecutionContext { local, remote };

struct CommandGrant {
    ExecutionContext context = ExecutionContext::local;
    std::vector<std::string> windows;   // label patterns, "*" matches any rest
    std::vector<std::string> webviews;  // label patterns
};

struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct ResolvedGrant {
    std::map<std::string, std::vector<CommandGrant>> allowed;  // key "plugin:opener|open_url"
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::string, UrlScope> command_scopes;
    std::map<std::string, UrlScope> global_scopes;  // per plugin name ("opener")
};

struct PermissionTables {
    std::vector<PluginCatalogue> catalogue;
    ResolvedGrant grant;
};

// Resolves permission sets ("core:default", "opener:default") into a grant for the given windows, in the
// local context. An identifier that names nothing in the catalogue is an error.
std::expected<ResolvedGrant, std::string> resolve_grant(const std::vector<PluginCatalogue>& catalogue,
                                                        const std::vector<std::string>& sets,
                                                        const std::vector<std::string>& windows);

inline constexpr std::string_view PLUGIN_PREFIX = "plugin:";

bool is_plugin_command(std::string_view name);

// The calling page, as far as the check needs it.
struct CallSource {
    std::string_view window_label;
    bool local = true;  // the page came from the app origin
};

// Whether a "plugin:" key may run for the caller; the error is the refusal text.
std::expected<void, std::string> check_plugin_call(const ResolvedGrant& grant, std::string_view key,
                                                   const CallSource& source);

// '*' matches any run of characters (also none); everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// A URL matches a scope when an allow entry matches it and no deny entry does. The scheme is compared
// case-insensitively.
bool url_in_scope(const UrlScope& scope, std::string_view url);

}  // namespace shell
