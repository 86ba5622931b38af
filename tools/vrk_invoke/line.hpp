// One input line of vrk_invoke: {"id": ..., "cmd": NAME, "args": {...}, "async": bool}.
#pragma once

#include <base/json.hpp>

#include <cstddef>
#include <expected>
#include <istream>
#include <string>
#include <string_view>

namespace invoke {

// The longest line that is read: the bridge's bound on a call (shell::MAX_CALL_BYTES), far above any real
// call. A longer line is answered with TOO_LONG and skipped to its end; at most this much of it is held.
inline constexpr size_t MAX_LINE_BYTES = size_t{4} << 20;
inline constexpr std::string_view TOO_LONG = "unreadable line: longer than 4194304 bytes";

enum class Read { line, too_long, end };

// The next line of `in` without its line end, read in pieces of bounded size: `line` (the last line may
// lack its line end), too_long (its bytes are dropped up to the next line end), or end of input.
Read next_line(std::istream& in, std::string& line);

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
