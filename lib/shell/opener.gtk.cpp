/*
 * Supplies the "opener" plugin, made of two parts that meet through the bridge. A page script
 * catches link clicks that would leave for another origin and posts them as
 * "plugin:opener|open_url" calls. The command handler checks the URL against the plugin's global
 * scope and passes it to GIO's default handler for its scheme. The script's message takes the same
 * path as any page call, so the grant check and the scope check both apply to it.
 */
#include "gobject.gtk.hpp"
#include "shell/app.hpp"

#include <gio/gio.h>

namespace shell {

namespace {

// Takes over clicks that would leave the app for another origin: a primary-button click not handled by
// the page, without Meta or Alt, on a link that targets "_blank" or is clicked with Ctrl or Shift.
constexpr const char* CLICK_SCRIPT = R"js((function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || typeof a.href !== 'string' || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (err) { return; }
    if (url.protocol + '//' + url.host === location.protocol + '//' + location.host) return;
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.webkit.messageHandlers.vrk.postMessage(
      JSON.stringify({cmd: 'plugin:opener|open_url', args: {url: url.href}})).catch(function () {});
  });
})();)js";

}  // namespace

// Returns an empty success once GIO has launched the URI. Otherwise it returns the GError message,
// or "failed to open " plus the URI when GIO gave no error object.
std::expected<void, std::string> open_with_default_handler(const std::string& uri) {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
        gtk::ErrorPtr error(raw);
        return std::unexpected(error ? std::string(error->message) : std::string("failed to open ") + uri);
    }
    return {};
}

Plugin opener() {
    Plugin p;
    p.name = "opener";
    p.init_script = CLICK_SCRIPT;
    p.command = [](const PluginCall& call) -> PluginResult {
        // Any other command name yields nullopt, which means "no such command" to the bridge and
        // is not an error.
        if (call.command != "open_url") {
            return std::nullopt;
        }
        if (!call.args.is_object() || !call.args.contains("url") || !call.args["url"].is_string()) {
            return std::unexpected(
                std::string("invalid args `url` for command `open_url`: expected a string"));
        }
        const std::string url = call.args["url"].get<std::string>();
        // A missing global scope refuses every URL, so a grant without url entries opens nothing.
        if (!call.scope || !url_in_scope(*call.scope, url)) {
            return std::unexpected("Not allowed to open url " + url);
        }
        if (auto r = open_with_default_handler(url); !r) {
            return std::unexpected(r.error());
        }
        // A successful open is answered with JSON null.
        return base::json::Writer(nullptr);
    };
    return p;
}

}  // namespace shell
