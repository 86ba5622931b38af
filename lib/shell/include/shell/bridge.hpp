// The command call as the page hands it to the shell: the JSON text of {cmd, args, options}. `cmd` is the
// command's name, `args` its arguments value (an empty object when missing), `options` the call options
// (an object, or missing or null), which no command of this shell reads.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace shell {

struct BridgeCall {
    std::string name;
    nlohmann::json args;
};

inline constexpr std::string_view INVALID_CALL = "invalid command call: ";
inline constexpr std::string_view NOT_A_CALL = "expected the JSON text of {cmd, args}";

// Reads one call by the strict reader's rules (one JSON value, nothing after it, not even a NUL byte;
// at most base::json::MAX_DEPTH levels), so nothing deeper is ever copied. The error starts with
// INVALID_CALL.
std::expected<BridgeCall, std::string> read_bridge_call(std::string_view text);

}  // namespace shell
