// One input line of vrk_invoke: {"id": ..., "cmd": NAME, "args": {...}, "async": bool}.
#pragma once

#include <base/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace invoke {

struct Line {
    base::json::Writer id;  // null when the line has none
    std::string cmd;
    nlohmann::json args;  // an empty object when the line has none
    bool async = false;
};

// A line that cannot be run: its error text, and its id where the line could be read that far.
struct LineError {
    base::json::Writer id;
    std::string text;
};

// Reads a line by the strict reader's rules (one value, nothing after it, at most base::json::MAX_DEPTH
// levels), so no part of it is copied or written out before its depth is known.
std::expected<Line, LineError> read_line(std::string_view text);

}  // namespace invoke
