/*
 * Splits UTF-8 CSS text into CSS Syntax tokens. tokenize first runs preprocess, which decodes the
 * text into code points and normalises newlines and bad input, then repeatedly asks a Tokenizer
 * for the next token until eof. Tokenizer keeps one cursor, pos: at(k) peeks ahead and gives END
 * past the input, and next() consumes. Each token helper (escapes, idents, numbers, urls, strings)
 * advances pos itself, and token() chooses among them by at most four code points of lookahead.
 * describe renders a token for error messages, and number_text prints numbers there without
 * trailing zeros.
 */
#include "css_tokenizer.hpp"

#include <base/charset.hpp>

#include <base/ascii.hpp>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace html::css {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// This value is above every code point that decoding can produce (at most 0x10FFFF), so it never
// collides with real input.
constexpr char32_t END = 0xFFFFFFFF;  // past the end of input

// The tokens of one character each, other than delimiters.
constexpr std::pair<char, TokenType> PUNCTUATION[] = {
    {'(', TokenType::open_paren},   {')', TokenType::close_paren}, {'[', TokenType::open_square},
    {']', TokenType::close_square}, {'{', TokenType::open_curly},  {'}', TokenType::close_curly},
    {',', TokenType::comma},        {':', TokenType::colon},       {';', TokenType::semicolon},
};

// UTF-8 to code points with the Encoding Standard's replacement, then the input preprocessing of CSS
// Syntax: CR, FF and CR LF become LF, NUL and surrogates become U+FFFD.
std::u32string preprocess(std::string_view text) {
    std::u32string out;
    // Every code point comes from at least one byte, so the output never needs more than
    // text.size() code points.
    out.reserve(text.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        unsigned char b = byte(i);
        char32_t c = REPLACEMENT;
        std::size_t need = 0;
        // lo and hi bound only the first continuation byte; they are narrowed below for E0, ED, F0
        // and F4 and reset to 80..BF after it. For example, E0 80 80 fails because 80 is below A0,
        // and ED A0 80 fails because A0 is above 9F.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            c = b & 0x0F;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            c = b & 0x07;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        }
        ++i;
        // Lead bytes 80..C1 and F5..FF set need to 0 and each become one U+FFFD.
        if (b >= 0x80 && need == 0) {
            c = REPLACEMENT;
        }
        for (std::size_t k = 0; k < need; ++k) {
            // On a bad or missing continuation byte, i is not advanced, so that byte is decoded
            // afresh as a lead: C3 41 gives U+FFFD, then 'A'.
            if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
                c = REPLACEMENT;
                break;
            }
            c = (c << 6) | (byte(i) & 0x3F);
            ++i;
            lo = 0x80;
            hi = 0xBF;
        }
        // CR LF takes the LF along, so "a\r\nb" gives a, LF, b: one newline, not two.
        if (c == '\r') {
            if (i < text.size() && text[i] == '\n') {
                ++i;
            }
            c = '\n';
        } else if (c == '\f') {
            c = '\n';
        } else if (c == 0) {
            c = REPLACEMENT;
        }
        out += c;
    }
    return out;
}

bool is_ident_start(char32_t c) {
    // END is excluded explicitly because it is at least 0x80 and would otherwise count as a
    // non-ASCII ident code point.
    return c != END && (base::is_ascii_alpha(c) || c >= 0x80 || c == '_');
}
bool is_ident_char(char32_t c) {
    return is_ident_start(c) || base::is_ascii_digit(c) || c == '-';
}
bool is_newline(char32_t c) {
    return c == '\n';
}
bool is_space(char32_t c) {
    return c == '\n' || c == '\t' || c == ' ';
}
bool is_non_printable(char32_t c) {
    // Tab, LF, FF and CR are not in the set. After preprocess, FF and CR no longer occur anyway.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

Token tok(TokenType type, std::string value = {}) {
    Token t;
    t.type = type;
    t.value = std::move(value);
    return t;
}

struct Tokenizer {
    std::u32string in;
    std::size_t pos = 0;

    // Peeking past the end gives END instead of indexing out of range, so lookahead near the end
    // of the input needs no bounds checks.
    char32_t at(std::size_t k) const { return pos + k < in.size() ? in[pos + k] : END; }
    char32_t next() { return pos < in.size() ? in[pos++] : END; }

    // A backslash followed by a newline or the end of input is not an escape.
    static bool valid_escape(char32_t a, char32_t b) { return a == '\\' && !is_newline(b) && b != END; }
    // Checks whether three code points start an ident. "-a", "--" and "-\x" do; "-1" does not, and
    // neither does a backslash before a newline.
    static bool starts_ident(char32_t a, char32_t b, char32_t c) {
        if (a == '-') {
            return is_ident_start(b) || b == '-' || valid_escape(b, c);
        }
        if (is_ident_start(a)) {
            return true;
        }
        return valid_escape(a, b);
    }
    // "+.5", ".5" and "7" start a number; "+." and "-a" do not.
    static bool starts_number(char32_t a, char32_t b, char32_t c) {
        if (a == '+' || a == '-') {
            return base::is_ascii_digit(b) || (b == '.' && base::is_ascii_digit(c));
        }
        if (a == '.') {
            return base::is_ascii_digit(b);
        }
        return base::is_ascii_digit(a);
    }

    // After the backslash.
    char32_t escaped() {
        char32_t c = next();
        // A backslash at the end of the input yields U+FFFD.
        if (c == END) {
            return REPLACEMENT;
        }
        if (!base::is_ascii_hex_digit(c)) {
            return c;
        }
        std::uint32_t v = static_cast<std::uint32_t>(base::hex_digit_value(c));
        // Takes at most six hex digits in all (the first plus five), so v stays at most FFFFFF.
        for (int k = 0; k < 5 && base::is_ascii_hex_digit(at(0)); ++k) {
            v = v * 16 + static_cast<std::uint32_t>(base::hex_digit_value(next()));
        }
        // A single whitespace code point after a hex escape belongs to it: "\41 b" gives "Ab".
        if (is_space(at(0))) {
            ++pos;
        }
        // Zero, surrogates and values above U+10FFFF become U+FFFD.
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
            return REPLACEMENT;
        }
        return v;
    }

    // Stops at the first code point that is neither an ident code point nor a valid escape. It may
    // return an empty string, so callers test for an ident start first.
    std::string ident_sequence() {
        std::string out;
        for (;;) {
            char32_t c = at(0);
            if (is_ident_char(c)) {
                base::charset::append_utf8(out, next());
            } else if (valid_escape(c, at(1))) {
                ++pos;
                base::charset::append_utf8(out, escaped());
            } else {
                return out;
            }
        }
    }

    // repr collects only a sign, ASCII digits, '.' and 'e' or 'E', so strtod reads all of it. For
    // example, "1.5e3" gives 1500 with integer false.
    Token number_token() {
        Token t;
        std::string repr;
        if (at(0) == '+' || at(0) == '-') {
            t.signed_number = true;
            repr += static_cast<char>(next());
        }
        t.integer = true;
        while (base::is_ascii_digit(at(0))) {
            repr += static_cast<char>(next());
        }
        // A '.' without a digit after it is not part of the number: "1." gives the number 1, then
        // a '.' delim.
        if (at(0) == '.' && base::is_ascii_digit(at(1))) {
            t.integer = false;
            repr += static_cast<char>(next());
            while (base::is_ascii_digit(at(0))) {
                repr += static_cast<char>(next());
            }
        }
        if ((at(0) == 'e' || at(0) == 'E') &&
            (base::is_ascii_digit(at(1)) ||
             ((at(1) == '+' || at(1) == '-') && base::is_ascii_digit(at(2))))) {
            t.integer = false;
            // The second next() takes either the exponent's first digit or its sign; the condition
            // above ensures that a sign is followed by a digit.
            repr += static_cast<char>(next());
            repr += static_cast<char>(next());
            while (base::is_ascii_digit(at(0))) {
                repr += static_cast<char>(next());
            }
        }
        t.number = std::strtod(repr.c_str(), nullptr);
        // "10px" becomes a dimension with unit "px" and "50%" a percentage. "1em" is no exponent
        // because 'm' is not a digit, so it is the dimension "em".
        if (starts_ident(at(0), at(1), at(2))) {
            t.type = TokenType::dimension;
            t.value = ident_sequence();
        } else if (at(0) == '%') {
            ++pos;
            t.type = TokenType::percentage;
        } else {
            t.type = TokenType::number;
        }
        return t;
    }

    // Consumes through ')' or the end of input. Escapes are consumed whole, so "\)" does not end
    // the skip.
    void skip_bad_url() {
        for (;;) {
            char32_t c = next();
            if (c == ')' || c == END) {
                return;
            }
            if (valid_escape(c, at(0))) {
                escaped();
            }
        }
    }

    // Called after "url(" with its opening whitespace mostly consumed. The value is unquoted; an
    // unterminated url at the end of input keeps what was read.
    Token url_token() {
        Token t = tok(TokenType::url);
        while (is_space(at(0))) {
            ++pos;
        }
        for (;;) {
            char32_t c = next();
            if (c == ')' || c == END) {
                return t;
            }
            // Whitespace is allowed only before the closing ')': "url(a )" is a url, but "url(a
            // b)" is a bad_url.
            if (is_space(c)) {
                while (is_space(at(0))) {
                    ++pos;
                }
                if (at(0) == ')' || at(0) == END) {
                    next();
                    return t;
                }
                skip_bad_url();
                return tok(TokenType::bad_url);
            }
            if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) {
                skip_bad_url();
                return tok(TokenType::bad_url);
            }
            if (c == '\\') {
                if (valid_escape(c, at(0))) {
                    base::charset::append_utf8(t.value, escaped());
                } else {
                    skip_bad_url();
                    return tok(TokenType::bad_url);
                }
            } else {
                base::charset::append_utf8(t.value, c);
            }
        }
    }

    Token ident_like() {
        std::string name = ident_sequence();
        // The |0x20 folds ASCII case, so "URL" and "Url" match too. Bytes of 0x80 and above stay
        // at 0x80 and above, so they never match.
        bool is_url =
            name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l';
        if (is_url && at(0) == '(') {
            ++pos;
            // Skips whitespace but leaves one, so that a quote after it is still visible as at(1).
            while (is_space(at(0)) && is_space(at(1))) {
                ++pos;
            }
            char32_t a = at(0), b = at(1);
            // A quoted argument, as in url( "a"), makes an ordinary function token, and the string
            // is tokenized on its own.
            if (a == '"' || a == '\'' || (is_space(a) && (b == '"' || b == '\''))) {
                return tok(TokenType::function, name);
            }
            return url_token();
        }
        if (at(0) == '(') {
            ++pos;
            return tok(TokenType::function, name);
        }
        return tok(TokenType::ident, name);
    }

    Token string_token(char32_t quote) {
        Token t = tok(TokenType::string);
        for (;;) {
            char32_t c = next();
            // The end of input closes the string with what it has; only an unescaped newline makes
            // a bad_string.
            if (c == quote || c == END) {
                return t;
            }
            if (is_newline(c)) {
                // The newline is stepped back over, so it is read next as a whitespace token.
                --pos;
                return tok(TokenType::bad_string);
            }
            if (c == '\\') {
                // A backslash at the end of the input is dropped.
                if (at(0) == END) {
                    continue;
                }
                // A backslash before a newline continues the string on the next line; both are
                // dropped.
                if (is_newline(at(0))) {
                    ++pos;
                    continue;
                }
                base::charset::append_utf8(t.value, escaped());
            } else {
                base::charset::append_utf8(t.value, c);
            }
        }
    }

    Token delim(char32_t c) {
        Token t = tok(TokenType::delim);
        t.delim = c;
        return t;
    }

    Token token() {
        // Comments are no tokens.
        while (at(0) == '/' && at(1) == '*') {
            pos += 2;
            while (at(0) != END && !(at(0) == '*' && at(1) == '/')) {
                ++pos;
            }
            // An unclosed comment runs to the end of the input; min keeps pos from passing
            // in.size().
            pos = std::min(pos + 2, in.size());
        }
        char32_t c = at(0);
        if (c == END) {
            return tok(TokenType::eof);
        }
        if (is_space(c)) {
            while (is_space(at(0))) {
                ++pos;
            }
            return tok(TokenType::whitespace);
        }
        if (c == '"' || c == '\'') {
            ++pos;
            return string_token(c);
        }
        if (c == '#') {
            // '#' becomes a hash only when followed by an ident code point or an escape. hash_id
            // is set when the rest also starts an ident: "#a1" is an id, but "#1a" is not.
            if (is_ident_char(at(1)) || valid_escape(at(1), at(2))) {
                ++pos;
                Token t = tok(TokenType::hash);
                t.hash_id = starts_ident(at(0), at(1), at(2));
                t.value = ident_sequence();
                return t;
            }
            ++pos;
            return delim(c);
        }
        // Numbers are tried before CDC and idents, so "-1" is a number and "-->" is never one.
        if (starts_number(c, at(1), at(2))) {
            return number_token();
        }
        // This check must come before the ident check below, because "--" also starts an ident.
        if (c == '-' && at(1) == '-' && at(2) == '>') {
            pos += 3;
            return tok(TokenType::cdc);
        }
        // A backslash is only an ident start when it forms a valid escape. Otherwise it falls
        // through to a delim.
        if ((c == '-' || c == '\\' || is_ident_start(c)) && starts_ident(c, at(1), at(2))) {
            return ident_like();
        }
        if (c == '<' && at(1) == '!' && at(2) == '-' && at(3) == '-') {
            pos += 4;
            return tok(TokenType::cdo);
        }
        // An '@' not followed by an ident start becomes a delim.
        if (c == '@' && starts_ident(at(1), at(2), at(3))) {
            ++pos;
            return tok(TokenType::at_keyword, ident_sequence());
        }
        // Every other case consumes exactly one code point: either punctuation or a delim.
        ++pos;
        for (const auto& [ch, type] : PUNCTUATION) {
            if (c == static_cast<char32_t>(ch)) {
                return tok(type);
            }
        }
        return delim(c);
    }
};

std::string number_text(double v) {
    // Whole values below 1e15 print without a fraction: 10.0 gives "10".
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        return std::to_string(static_cast<long long>(v));
    }
    // to_string gives six decimals, and trailing zeros are cut: 2.25 gives "2.250000", then
    // "2.25".
    std::string s = std::to_string(v);
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    return s;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
    Tokenizer tz{preprocess(text)};
    std::vector<Token> out;
    for (;;) {
        // Each token() call consumes at least one code point until the input is used up, then
        // returns eof, which ends the loop.
        out.push_back(tz.token());
        if (out.back().type == TokenType::eof) {
            return out;
        }
    }
}

std::string describe(const Token& t) {
    switch (t.type) {
        case TokenType::ident:
            return "'" + t.value + "'";
        case TokenType::function:
            return "'" + t.value + "('";
        case TokenType::at_keyword:
            return "'@" + t.value + "'";
        case TokenType::hash:
            return "'#" + t.value + "'";
        case TokenType::string:
            return "the string \"" + t.value + "\"";
        case TokenType::bad_string:
            return "an unterminated string";
        case TokenType::url:
        case TokenType::bad_url:
            return "a url()";
        case TokenType::delim: {
            std::string s = "'";
            // The delim's code point is written back as UTF-8.
            base::charset::append_utf8(s, t.delim);
            return s + "'";
        }
        case TokenType::number:
            return "the number " + number_text(t.number);
        case TokenType::percentage:
            return "the percentage " + number_text(t.number) + "%";
        case TokenType::dimension:
            // The unit follows the number directly, as in "the dimension 10px".
            return "the dimension " + number_text(t.number) + t.value;
        case TokenType::whitespace:
            return "white space";
        case TokenType::cdo:
            return "'<!--'";
        case TokenType::cdc:
            return "'-->'";
        case TokenType::colon:
        case TokenType::semicolon:
        case TokenType::comma:
        case TokenType::open_square:
        case TokenType::close_square:
        case TokenType::open_paren:
        case TokenType::close_paren:
        case TokenType::open_curly:
        case TokenType::close_curly:
            // Each of these nine types has an entry in PUNCTUATION, so its character is found
            // there.
            for (const auto& [ch, type] : PUNCTUATION) {
                if (type == t.type) {
                    return std::string{'\'', ch, '\''};
                }
            }
            break;
        case TokenType::eof:
            return "the end of the selector";
    }
    return "a token";
}

}  // namespace html::css
