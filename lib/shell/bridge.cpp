#include "shell/bridge.hpp"

#include <base/json.hpp>

namespace shell {

std::expected<BridgeCall, std::string> read_bridge_call(std::string_view text) {
    auto fail = [](std::string_view why) {
        return std::unexpected(std::string(INVALID_CALL) + std::string(why));
    };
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
    if (options != message->end() && !options->is_object() && !options->is_null()) {
        return fail("the call options must be an object");
    }
    BridgeCall call{cmd->get<std::string>(), nlohmann::json::object()};
    if (auto args = message->find("args"); args != message->end()) {
        call.args = std::move(*args);
    }
    return call;
}

}  // namespace shell
