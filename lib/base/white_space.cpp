/*
 * Trims White_Space from both ends of UTF-8 text by matching one character at a time, first at the
 * front and then at the back. Each character is tested against single ASCII bytes and against the
 * full UTF-8 byte sequences of the wider characters.
 */
#include <base/white_space.hpp>

#include <array>
#include <cstddef>

namespace base {

namespace {

// The UTF-8 forms of the White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 17> WIDE_WHITE_SPACE = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F",
};
constexpr std::array<std::string_view, 2> LAST_WIDE_WHITE_SPACE = {"\u205F", "\u3000"};

bool is_ascii_white_space(char c) {
    // Covers 0x09 through 0x0D, vertical tab included, plus space. No byte of a multi-byte
    // sequence falls in this range.
    return (c >= 0x09 && c <= 0x0D) || c == ' ';
}

// The length of the white-space character that `text` starts (front) or ends (back) with, or 0.
std::size_t white_space_at(std::string_view text, bool front) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_white_space(front ? text.front() : text.back())) {
        return 1;
    }
    // A sequence must match in full, so a cut-off one stops the trim.
    auto matches = [&](std::string_view w) { return front ? text.starts_with(w) : text.ends_with(w); };
    for (std::string_view w : WIDE_WHITE_SPACE) {
        if (matches(w)) {
            return w.size();
        }
    }
    for (std::string_view w : LAST_WIDE_WHITE_SPACE) {
        if (matches(w)) {
            return w.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Each pass strips one character, and the loop ends when white_space_at returns 0, which
    // includes empty text.
    while (std::size_t n = white_space_at(text, true)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = white_space_at(text, false)) {
        text.remove_suffix(n);
    }
    return text;
}

}  // namespace base
