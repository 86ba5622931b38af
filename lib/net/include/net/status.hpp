// Standard reason phrases of HTTP status codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

inline constexpr std::string_view UNKNOWN_STATUS = "<unknown status code>";

// The registered phrase of a code ("Not Found" for 404), or nullopt.
std::optional<std::string_view> standard_reason(int code);

// The three-digit code, a blank and the standard phrase (or UNKNOWN_STATUS): "404 Not Found".
std::string standard_status_text(int code);

}  // namespace net
