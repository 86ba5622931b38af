// ASCII byte tests, case folding, comparison and trimming, and percent-decoding: the text rules the URL,
// HTTP, cookie, CSS and HTML grammars share. Bytes beyond ASCII are never letters, digits or space, and keep
// their case.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The white space of each grammar, for trim_ascii.
inline constexpr std::string_view ASCII_WHITESPACE = "\t\n\f\r ";  // tab, LF, FF, CR, space
inline constexpr std::string_view SPACE_AND_TAB = " \t";           // HTTP's OWS, the cookie grammar's WSP
inline constexpr std::string_view SPACE_TAB_CR_LF = " \t\r\n";     // line ends included

// Code points as well as bytes (a char beyond ASCII, a char32_t, an int end marker) test false.
constexpr bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value 0-15 of a hex digit, -1 for anything else.
constexpr int hex_digit_value(char32_t c) {
    if (is_ascii_digit(c)) {
        return static_cast<int>(c - '0');
    }
    if (!is_ascii_hex_digit(c)) {
        return -1;
    }
    return static_cast<int>((c | 0x20) - 'a') + 10;
}

// Tab, LF, FF, CR or space.
constexpr bool is_ascii_space(char32_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr char to_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string to_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = to_ascii_lower(c);
    }
    return out;
}

constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// `s` without the bytes of `space` at either end.
constexpr std::string_view trim_ascii(std::string_view s, std::string_view space = ASCII_WHITESPACE) {
    std::size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// Each "%" and two hex digits as the byte they name; every other byte, a lone "%" included, as it is.
inline std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        int high = i + 2 < s.size() && s[i] == '%' ? hex_digit_value(s[i + 1]) : -1;
        int low = high >= 0 ? hex_digit_value(s[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace base
