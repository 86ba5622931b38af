/*
 * Helpers that hold no state: form bodies and Cookie headers become ordered (name, value) lists,
 * text is escaped for HTML, hex is turned back into bytes, UTF-8 is converted to GBK through
 * iconv, and random tokens are drawn from OpenSSL. The pair lists keep input order and duplicates,
 * so first_value gives the earliest match for a name and all_values gives every match.
 */
#include "text.hpp"

#include <base/ascii.hpp>

#include <iconv.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace sim {

namespace {

// "+" is a blank; "%2B" stays a plus, since the pluses go before the percent-decoding.
std::string form_decode(std::string_view s) {
    std::string spaced(s);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return base::percent_decode(spaced);
}

}  // namespace

Pairs parse_form(std::string_view text) {
    Pairs out;
    // Empty pieces are skipped, so "a=1&&b" and a trailing "&" give ("a","1"), ("b","").
    while (!text.empty()) {
        auto amp = text.find('&');
        auto piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (piece.empty())
            continue;
        // Only the first "=" splits, so "k=a=b" gives the value "a=b".
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(form_decode(piece), "");
        } else {
            out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
    }
    return out;
}

// A nullopt result tells an absent name apart from a name present with an empty value.
std::optional<std::string> first_value(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

std::vector<std::string> all_values(const Pairs& pairs, std::string_view key) {
    std::vector<std::string> out;
    for (const auto& [k, v] : pairs) {
        if (k == key)
            out.push_back(v);
    }
    return out;
}

Pairs parse_cookie_header(std::string_view header) {
    Pairs out;
    while (!header.empty()) {
        auto semi = header.find(';');
        auto piece = base::trim_ascii(header.substr(0, semi), base::SPACE_AND_TAB);
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        // Unlike parse_form, a piece with nothing before "=" is kept: "=x" gives ("","x").
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            continue;
        out.emplace_back(std::string(base::trim_ascii(piece.substr(0, eq), base::SPACE_AND_TAB)),
                         std::string(base::trim_ascii(piece.substr(eq + 1), base::SPACE_AND_TAB)));
    }
    return out;
}

// Both quote marks are escaped, so the result can sit inside an attribute quoted either way.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
    // An odd length is rejected at once; empty input gives an empty string.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = base::hex_digit_value(hex[i]);
        int lo = base::hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For example "4a" gives 4*16+10 = 74, one byte.
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string utf8_to_gbk(std::string_view utf8) {
    auto close = [](iconv_t cd) { iconv_close(cd); };
    // The deleter closes the descriptor on every return path.
    std::unique_ptr<void, decltype(close)> cd(iconv_open("GBK//TRANSLIT", "UTF-8"), close);
    if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
        // The failed handle is released unclosed, and the input comes back unconverted.
        cd.release();
        return std::string(utf8);
    }
    std::string in(utf8);
    // Twice the input plus some slack; when no room is left the loop stops and the text converted
    // so far is returned.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    while (src_left > 0) {
        if (iconv(cd.get(), &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
            if (dst_left == 0)
                break;
            // A character GBK cannot hold: skip its bytes and mark the gap.
            *dst++ = '?';
            --dst_left;
            ++src;
            --src_left;
            // After the lead byte, continuation bytes (10xxxxxx) are skipped too, so a three-byte
            // character becomes a single "?".
            while (src_left > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
                ++src;
                --src_left;
            }
        }
    }
    // Drops the unused tail of the buffer.
    out.resize(out.size() - dst_left);
    return out;
}

std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        // High nibble first, so a byte 0xA5 gives "a5" and the result is always twice `bytes`
        // long.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace sim
