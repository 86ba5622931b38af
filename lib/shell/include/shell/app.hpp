// The desktop shell: an application builder that takes plugins and one command handler, then opens the
// context's windows and runs the event loop on the calling thread until the main window closes.
//
// The page calls with `window.postMessage({vrk_call: JSON.stringify({cmd, args, options}), APP_ORIGIN,
// [port])` from the main frame (`window.__VRK_BRIDGE__` tells it the shell is there) and gets one message
// on the port: {ok: true, value} with the command's JSON value, or {ok: false, error} with the error text.
// Nothing else reaches the shell: the handler lives in a script world of the main frame's own, and calls
// from child frames or other origins are never answered. What a call becomes is shell/bridge.hpp's.
#pragma once

#include <shell/bridge.hpp>
#include <shell/context.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view APP_ORIGIN = "app://localhost";
inline constexpr std::string_view BRIDGE_HANDLER = "vrk";

// The link opener: `open_url` within the URL scope, and the click handling for links to other origins.
Plugin opener();

// Opens an address with the desktop's default handler; the error is the system's text.
std::expected<void, std::string> open_with_default_handler(const std::string& uri);

struct Builder {
    std::vector<Plugin> plugins;
    CommandHandler handler = [](Call&) { return false; };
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
