/*
 * Turns named permission sets from the plugin catalogues into a flat grant keyed
 * "plugin:NAME|COMMAND", then checks calls and URLs against it. Resolver expands identifiers
 * recursively: sets become their members, and permissions become allow and deny entries bound to
 * the given window patterns, with URL allow entries pooled per plugin. check_plugin_call looks at
 * the denied table before the allowed one and matches window labels with glob_match. url_in_scope
 * applies the same glob to a URL whose scheme has been lower-cased.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace shell {

bool is_plugin_command(std::string_view name) {
    return name.starts_with(PLUGIN_PREFIX);
}

// A star records a backtrack point; on a later mismatch the star absorbs one more text character
// and matching resumes after it. For pattern "a*c" and text "abc": 'a' matches, the star sets
// mark=1, 'c' against 'b' fails so t becomes 2, then 'c' matches and p reaches 3, so the result is
// true.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: linear in practice, no recursion.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "main*" matches "main".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

namespace {

// Only the characters before the first ':' are lowered; the rest of the URL keeps its case, and a
// text without a colon comes back unchanged.
std::string lower_scheme(std::string_view url) {
    std::string out(url);
    size_t colon = out.find(':');
    if (colon == std::string::npos) {
        return out;
    }
    for (size_t i = 0; i < colon; ++i) {
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

// "core:path:default" names the set "default" of the plugin "core:path"; a bare name stays in `plugin`.
std::pair<std::string, std::string> split_identifier(std::string_view id, std::string_view plugin) {
    // Splitting at the last colon keeps plugin names that themselves contain colons whole.
    size_t colon = id.rfind(':');
    if (colon == std::string_view::npos) {
        return {std::string(plugin), std::string(id)};
    }
    return {std::string(id.substr(0, colon)), std::string(id.substr(colon + 1))};
}

// The command key's plugin part: "core:window" -> "window", "opener" -> "opener".
std::string key_plugin(std::string_view catalogue_name) {
    if (catalogue_name.starts_with("core:")) {
        return std::string(catalogue_name.substr(5));
    }
    return std::string(catalogue_name);
}

struct Resolver {
    const std::vector<PluginCatalogue>& catalogue;
    const std::vector<std::string>& windows;
    ResolvedGrant grant;
    // Each (plugin, name) pair is expanded at most once, so repeated or cyclic set references end
    // without recursing and add no duplicate grants.
    std::set<std::pair<std::string, std::string>> seen;

    const PluginCatalogue* plugin(std::string_view name) const {
        for (const auto& p : catalogue) {
            if (p.name == name)
                return &p;
        }
        return nullptr;
    }

    std::expected<void, std::string> add(std::string_view id, std::string_view context_plugin) {
        auto [plugin_name, name] = split_identifier(id, context_plugin);
        if (!seen.insert({plugin_name, name}).second) {
            return {};
        }
        // If the plugin part names no catalogue, resolution fails, even for a bare identifier
        // whose context plugin is empty.
        const PluginCatalogue* p = plugin(plugin_name);
        if (!p) {
            return std::unexpected("unknown plugin in permission " + std::string(id));
        }
        // Sets are searched before permissions, so an identifier used by both resolves to the set.
        for (const auto& set : p->sets) {
            if (set.identifier == name) {
                for (const auto& member : set.permissions) {
                    // A member without a colon is looked up within this set's plugin.
                    if (auto r = add(member, plugin_name); !r)
                        return r;
                }
                return {};
            }
        }
        for (const auto& perm : p->permissions) {
            if (perm.identifier == name) {
                // Every grant is local-only and carries all resolved windows; its webview list
                // stays empty.
                CommandGrant g{ExecutionContext::local, windows, {}};
                const std::string prefix = std::string(PLUGIN_PREFIX) + key_plugin(plugin_name) + "|";
                for (const auto& c : perm.allow)
                    grant.allowed[prefix + c].push_back(g);
                for (const auto& c : perm.deny)
                    grant.denied[prefix + c].push_back(g);
                if (!perm.scope_allow_urls.empty()) {
                    // Only allow entries are pooled here, under the short plugin name, so the
                    // scope's deny list stays empty.
                    auto& scope = grant.global_scopes[key_plugin(plugin_name)];
                    scope.allow.insert(scope.allow.end(), perm.scope_allow_urls.begin(),
                                       perm.scope_allow_urls.end());
                }
                return {};
            }
        }
        return std::unexpected("unknown permission " + std::string(id));
    }
};

}  // namespace

std::expected<ResolvedGrant, std::string> resolve_grant(const std::vector<PluginCatalogue>& catalogue,
                                                        const std::vector<std::string>& sets,
                                                        const std::vector<std::string>& windows) {
    // Set identifiers start with an empty context plugin, so a bare name resolves only if a
    // catalogue named "" exists.
    Resolver r{catalogue, windows, {}, {}};
    for (const auto& s : sets) {
        // "core:default" is the set "default" of the catalogue "core".
        if (auto ok = r.add(s, ""); !ok) {
            // The first failure ends resolution, and the partly built grant is dropped.
            return std::unexpected(ok.error());
        }
    }
    return std::move(r.grant);
}

std::expected<void, std::string> check_plugin_call(const ResolvedGrant& grant, std::string_view key,
                                                   const CallSource& source) {
    // A grant applies when one of its window patterns matches the caller's label. Local-only
    // grants never apply to a remote page.
    auto matches = [&](const std::vector<CommandGrant>& grants) {
        return std::any_of(grants.begin(), grants.end(), [&](const CommandGrant& g) {
            if (g.context == ExecutionContext::local && !source.local)
                return false;
            return std::any_of(g.windows.begin(), g.windows.end(),
                               [&](const std::string& w) { return glob_match(w, source.window_label); });
        });
    };
    const std::string k(key);
    // Deny wins: a matching deny entry refuses the call even if an allow entry also matches.
    if (auto d = grant.denied.find(k); d != grant.denied.end() && matches(d->second)) {
        return std::unexpected(k + " denied on window " + std::string(source.window_label));
    }
    auto a = grant.allowed.find(k);
    // A key with no allowed entry is refused, so anything not granted is denied.
    if (a == grant.allowed.end() || !matches(a->second)) {
        return std::unexpected(k + " not allowed on window " + std::string(source.window_label) +
                               (source.local ? "" : " from a remote page"));
    }
    return {};
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
    const std::string u = lower_scheme(url);
    auto any = [&](const std::vector<std::string>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& p) { return glob_match(p, u); });
    };
    // An empty allow list admits no URL at all, whatever the deny list holds.
    return any(scope.allow) && !any(scope.deny);
}

}  // namespace shell
