// The desktop shell: an application builder that takes plugins and one command handler, then opens the
// context's windows and runs the event loop on the calling thread until the main window closes.
//
// The page calls `window.webkit.messageHandlers.vrk.postMessage(JSON.stringify({cmd, args}))` and gets a
// Promise: resolved with the command's JSON value, rejected with an Error whose message is the error text.
// Only the app origin's main frame may call. Names with "plugin:" are the shell's own commands and are
// checked against the context's grant; every other name goes to the command handler, which runs on the
// main thread and must not wait; its Reply may be answered on any thread.
#pragma once

#include <app/router.hpp>
#include <base/json.hpp>
#include <shell/context.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view APP_ORIGIN = "app://localhost";
inline constexpr std::string_view BRIDGE_HANDLER = "vrk";

using CommandHandler = std::function<bool(app::Call&)>;

struct PluginCall {
    std::string_view command;  // the part after "|"
    const nlohmann::json& args;
    const UrlScope* scope;  // the plugin's global scope, if the grant has one
};

// nullopt: the plugin offers no such command.
using PluginResult = std::optional<std::expected<base::json::Writer, std::string>>;

struct Plugin {
    std::string name;
    std::string init_script;  // run in every app page at document start
    std::function<PluginResult(const PluginCall&)> command;
};

// The link opener: `open_url` within the URL scope, and the click handling for links to other origins.
Plugin opener();

// Opens an address with the desktop's default handler; the error is the system's text.
std::expected<void, std::string> open_with_default_handler(const std::string& uri);

struct Builder {
    std::vector<Plugin> plugins;
    CommandHandler handler = [](app::Call&) { return false; };
    bool automation = false;  // only for the end-to-end test build: lets WebKitWebDriver drive the view
    unsigned worker_threads = 2;

    Builder& plugin(Plugin p);
    Builder& invoke_handler(CommandHandler h);

    // Builds the application and runs the event loop; returns when the main window has closed.
    std::expected<void, std::string> run(Context context);
};

// Closes every window of the running application (from any thread), which ends `run`.
void request_exit();

}  // namespace shell
