/*
 * Turns a page's JSON message into a command call and routes it, answering through a single-use
 * Reply. handle_message rejects non-local callers, parses the text with read_bridge_call, and
 * sends "plugin:" names to plugin_call. plugin_call checks the grant, then tries the shell's app
 * and window commands before the registered plugins. Every other name goes to the application's
 * handler, with the Reply moved into the Call.
 */
#include "shell/bridge.hpp"

#include <base/json.hpp>

namespace shell {

CallResult value_result(const base::json::Writer& value) {
    return {true, base::json::dump(value)};
}

CallResult error_result(std::string text) {
    return {false, std::move(text)};
}

// The sink is moved out and cleared before it runs, so a reply is delivered once: any later send,
// even one made from inside the sink, finds it empty and does nothing.
void Reply::send(CallResult r) {
    if (sink_) {
        auto sink = std::move(sink_);
        sink_ = nullptr;
        sink(std::move(r));
    }
}

std::expected<BridgeCall, std::string> read_bridge_call(std::string_view text) {
    auto fail = [](std::string_view why) {
        return std::unexpected(std::string(INVALID_CALL) + std::string(why));
    };
    if (text.size() > MAX_CALL_BYTES) {
        return fail(CALL_TOO_LONG);
    }
    auto message = base::json::parse_bounded(text);
    if (!message) {
        return fail(message.error());
    }
    if (!message->is_object()) {
        return fail(NOT_A_CALL);
    }
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) {
        return fail(NOT_A_CALL);
    }
    auto options = message->find("options");
    // Options are only validated here and are not carried into the call; a missing "args" leaves
    // args as an empty JSON object.
    if (options != message->end() && !options->is_object() && !options->is_null()) {
        return fail("the call options must be an object");
    }
    BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
    if (auto args = message->find("args"); args != message->end()) {
        call.args = std::move(*args);
    }
    return call;
}

namespace {

constexpr std::string_view FOREIGN_CALL = "command calls are accepted only from the application page";

PluginResult app_command(const Identity& id, std::string_view command) {
    if (command == "name")
        return base::json::Writer(id.product_name);
    if (command == "version")
        return base::json::Writer(id.version);
    if (command == "identifier")
        return base::json::Writer(id.identifier);
    return std::nullopt;
}

// A "plugin:NAME|COMMAND" call: the shell's own commands first, then the plugin of that name.
CallResult plugin_call(const Bridge& bridge, const CallSource& caller, const std::string& key,
                       const nlohmann::json& args, const WindowCommands& window) {
    const ResolvedGrant& grant = bridge.context.permissions.grant;
    // The grant check comes first, so a refused call gets the refusal text even when the command
    // does not exist.
    if (auto allowed = check_plugin_call(grant, key, caller); !allowed) {
        return error_result(allowed.error());
    }
    // Example: "plugin:window|close" leaves "window|close", which splits into plugin "window" and
    // command "close"; with no bar the command is empty.
    std::string_view rest = std::string_view(key).substr(PLUGIN_PREFIX.size());
    size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    PluginResult result;
    if (plugin == "app") {
        result = app_command(bridge.context.config.identity, command);
    } else if (plugin == "window" && window) {
        result = window(command);
    }
    // A plugin runs only while there is still no result, so the first registered plugin with the
    // name and a command wins; it gets its global URL scope, or null when the grant has none.
    for (const auto& p : bridge.plugins) {
        if (!result && p.name == plugin && p.command) {
            auto scope = grant.global_scopes.find(p.name);
            const UrlScope* s = scope == grant.global_scopes.end() ? nullptr : &scope->second;
            result = p.command(PluginCall{command, args, s});
        }
    }
    if (!result) {
        return error_result("command " + key + " not found");
    }
    // An empty result means nobody took the command; otherwise the inner value holds either the
    // JSON value or the command's error text.
    return *result ? value_result(**result) : error_result(result->error());
}

}  // namespace

void handle_message(const Bridge& bridge, const CallSource& caller, const std::optional<std::string>& text,
                    Reply reply, const WindowCommands& window) {
    if (!caller.local) {
        reply.send(error_result(std::string(FOREIGN_CALL)));
        return;
    }
    std::expected<BridgeCall, std::string> call =
        text ? read_bridge_call(*text) : std::unexpected(std::string(INVALID_CALL) + std::string(NOT_A_CALL));
    if (!call) {
        reply.send(error_result(std::move(call.error())));
        return;
    }
    if (is_plugin_command(call->name)) {
        reply.send(plugin_call(bridge, caller, call->name, call->args, window));
        return;
    }
    Call routed{std::move(call->name), std::move(call->args), std::move(reply), bridge.runtime};
    // A false return means the handler did not take the name; the not-found error then goes
    // through the Reply now held by the Call.
    if (!bridge.handler(routed)) {
        routed.reply.send(error_result("command " + routed.name + " not found"));
    }
}

}  // namespace shell
