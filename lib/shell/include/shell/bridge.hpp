// The command bridge: what the page's calls become and how they are answered, on every platform.
//
// The page hands the shell the JSON text of {cmd, args, options}. `cmd` is the command's name, `args` its
// arguments value (an empty object when missing), `options` the call options (an object, or missing or
// null), which no command of this shell reads. Names with "plugin:" are the shell's own commands, checked
// against the context's grant for the calling window; every other name goes to the command handler as a
// Call, which it takes (and answers through its Reply, from any thread) or declines.
#pragma once

#include <base/json.hpp>
#include <base/runtime.hpp>
#include <shell/context.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// What a call is answered with: a JSON text (the value) or an error text (the rejection).
struct CallResult {
    bool ok = false;
    std::string text;
};

CallResult value_result(const base::json::Writer& value);
CallResult error_result(std::string text);

// Accepts exactly one result; move-only.
class Reply {
public:
    using Sink = std::move_only_function<void(CallResult)>;
    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void send(CallResult r);
    bool answered() const { return !sink_; }

private:
    Sink sink_;
};

struct Call {
    std::string name;
    nlohmann::json args;  // the arguments value; normally an object of named arguments
    Reply reply;
    base::Executor runtime;  // where task commands run
};

// Takes the call (moving its reply and arguments out) and returns true, or declines it untouched. It runs
// on the main thread and must not wait.
using CommandHandler = std::function<bool(Call&)>;

struct PluginCall {
    std::string_view command;  // the part after "|"
    const nlohmann::json& args;
    const UrlScope* scope;  // the plugin's global scope, if the grant has one
};

// nullopt: the plugin offers no such command.
using PluginResult = std::optional<std::expected<base::json::Writer, std::string>>;

struct Plugin {
    std::string name;
    std::string init_script;  // run in the app's main frame at document start, where the handler is
    std::function<PluginResult(const PluginCall&)> command;
};

struct BridgeCall {
    std::string name;
    nlohmann::json args;
};

inline constexpr std::string_view INVALID_CALL = "invalid command call: ";
inline constexpr std::string_view NOT_A_CALL = "expected the JSON text of {cmd, args}";

// The largest call text, in bytes of UTF-8: far above anything the front end sends (a question, a
// selection of ids). A longer call is refused before it is copied or parsed.
inline constexpr size_t MAX_CALL_BYTES = size_t{4} << 20;
inline constexpr std::string_view CALL_TOO_LONG = "the call is longer than 4194304 bytes";

// Reads one call of at most MAX_CALL_BYTES by the strict reader's rules (one JSON value, nothing after it,
// not even a NUL byte; at most base::json::MAX_DEPTH levels), so nothing larger or deeper is ever copied.
// The error starts with INVALID_CALL.
std::expected<BridgeCall, std::string> read_bridge_call(std::string_view text);

// The running application as the bridge sees it.
struct Bridge {
    const Context& context;
    const std::vector<Plugin>& plugins;
    const CommandHandler& handler;
    base::Executor runtime;
};

// The backend's "plugin:window|COMMAND" commands for the calling window.
using WindowCommands = std::function<PluginResult(std::string_view command)>;

// Handles one message of the page: `text` is its text, or nothing when it was not a string. Answers
// `reply` itself, except for a call that the command handler takes.
void handle_message(const Bridge& bridge, const CallSource& caller, const std::optional<std::string>& text,
                    Reply reply, const WindowCommands& window);

}  // namespace shell
