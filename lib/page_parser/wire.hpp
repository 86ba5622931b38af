// What the client and the child program say to each other on the child's standard input and output.
//
// Question: three fields, each its length in decimal, ":" and its bytes: the ask (one letter), the selector,
// the label; then the page, up to the end of the input.
// Reply: "F" and the value found, "N" for nothing found, or "S" and the selector parser's description.
// The child takes no arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace page_parser::wire {

inline constexpr char FOUND = 'F';
inline constexpr char NOTHING = 'N';
inline constexpr char BAD_SELECTOR = 'S';

// The child's exit status when an allocation fails (the address-space limit).
inline constexpr int EXIT_OUT_OF_MEMORY = 3;
// The child's exit status when its input or arguments are not as above.
inline constexpr int EXIT_UNREADABLE = 2;

inline void put_field(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// The field at the start of `in`, which is advanced past it; nothing when `in` does not start with one.
inline std::optional<std::string_view> take_field(std::string_view& in) {
    std::size_t size = 0;
    std::size_t i = 0;
    for (; i < in.size() && i < 19 && in[i] >= '0' && in[i] <= '9'; ++i) {
        size = size * 10 + static_cast<std::size_t>(in[i] - '0');
    }
    if (i == 0 || i >= in.size() || in[i] != ':' || in.size() - i - 1 < size) {
        return std::nullopt;
    }
    std::string_view field = in.substr(i + 1, size);
    in.remove_prefix(i + 1 + size);
    return field;
}

}  // namespace page_parser::wire
