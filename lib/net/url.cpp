// The URL Standard's basic URL parser, restricted to the special schemes http and https. The state machine
// runs over UTF-8 bytes: every delimiter it looks for is ASCII, and a code point beyond ASCII is
// percent-encoded byte by byte, which is what UTF-8 percent-encoding of that code point gives.
#include "net/url.hpp"

#include <base/ascii.hpp>
#include <base/charset.hpp>

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

namespace net {

namespace {

// Sentinel for "no code point here": `char_at` and `UrlParser::at` give it past either end of the
// input. Bytes are read as unsigned char, 0 to 255, so it never clashes with a real byte.
constexpr int END = -1;

// The printable ASCII each percent-encode set holds beyond the C0 control percent-encode set (the C0
// controls and every byte beyond ASCII), in the order of EncodeSet. Each set holds the one before it, but
// for the fragment set and the special-query set, which stand apart.
constexpr std::array<std::string_view, 5> ENCODED_PRINTABLE = {
    " \"<>`",                           // fragment
    " \"#<>'",                          // special query
    " \"#<>?^`{}",                      // path
    " \"#<>?^`{}/:;=@[\\]|",            // userinfo
    " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~",  // application/x-www-form-urlencoded
};

// Bytes below 0x20 and above 0x7E, DEL included, are encoded in every set. The printable ones
// depend on the set: "#" is encoded in a path (%23) but kept in a fragment.
bool must_encode(unsigned char b, EncodeSet set) {
    return b < 0x20 || b > 0x7E ||
           ENCODED_PRINTABLE[static_cast<std::size_t>(set)].find(static_cast<char>(b)) !=
               std::string_view::npos;
}

// `c` is a byte from the parser's input (0 to 255). A byte 0xC3 becomes "%C3", an "a" stays "a".
void append_encoded(std::string& out, int c, EncodeSet set) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    auto b = static_cast<unsigned char>(c);
    if (must_encode(b, set)) {
        out += '%';
        out += HEX[b >> 4];
        out += HEX[b & 0x0F];
    } else {
        out += static_cast<char>(b);
    }
}

// Always yields at least one part. A trailing dot gives a final empty part: "a.b." becomes {"a",
// "b", ""}, and "" becomes {""}.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(dot + 1);
    }
}

// The IPv4 number parser. Values are capped far above 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    // "0x" or "0X" selects hex. A leading "0" followed by more selects octal: "010" is 8, "08"
    // fails because 8 is not an octal digit. A bare "0x" leaves nothing to read and yields 0.
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Once the value reaches 2^40 it stays there, so long digit runs cannot overflow 64 bits.
    constexpr std::uint64_t CAP = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char ch : s) {
        int d = -1;
        if (radix == 16 && base::is_ascii_hex_digit(ch)) {
            d = base::hex_digit_value(ch);
        } else if (base::is_ascii_digit(ch) && ch - '0' < radix) {
            d = ch - '0';
        }
        if (d < 0) {
            return std::nullopt;
        }
        value =
            value >= CAP ? CAP : value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    }
    return value;
}

// Decides whether a host goes to the IPv4 parser. After one trailing empty label is dropped, the
// last label must be all decimal digits or a valid IPv4 number: "example.0x1" does, "a." and "."
// do not.
bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return ipv4_number(last).has_value();
}

std::expected<std::string, UrlFailure> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::unexpected(UrlFailure::invalid);
    }
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) {
            return std::unexpected(UrlFailure::invalid);
        }
        numbers.push_back(*n);
    }
    // Every number but the last is one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::unexpected(UrlFailure::invalid);
        }
    }
    // The last number fills the bytes the others leave. With n numbers it must be below 256^(5-n):
    // for "1.2.3" the last one must be below 65536, and for a single number below 2^32.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return std::unexpected(UrlFailure::invalid);
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            out += '.';
        }
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Same role as `UrlParser::at`, for the host parsers' views.
int char_at(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : END;
}

// The dotted IPv4 part that ends an IPv6 address, read from p on into two pieces; false when invalid.
bool read_ipv4_tail(std::string_view s, std::size_t p, Ipv6& address, std::size_t& piece) {
    auto at = [&](std::size_t i) { return char_at(s, i); };
    // The four numbers take two pieces, so the tail must start no later than piece 6.
    if (piece > 6) {
        return false;
    }
    int numbers_seen = 0;
    while (at(p) != END) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
            if (at(p) == '.' && numbers_seen < 4) {
                ++p;
            } else {
                return false;
            }
        }
        if (!base::is_ascii_digit(at(p))) {
            return false;
        }
        while (base::is_ascii_digit(at(p))) {
            auto number = static_cast<unsigned>(at(p) - '0');
            // A number that began with 0 may not continue: "01" fails, while "0" alone is
            // accepted.
            if (!v4) {
                v4 = number;
            } else if (*v4 == 0) {
                return false;
            } else {
                v4 = *v4 * 10 + number;
            }
            if (*v4 > 255) {
                return false;
            }
            ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
            ++piece;
        }
    }
    return numbers_seen == 4;
}

// The serializer: the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6& address) {
    std::optional<std::size_t> run_start;
    // Starting at 1 means a lone zero piece is never compressed. The strict ">" keeps the first of
    // two equally long runs.
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > run_length) {
            run_start = i;
            run_length = j - i;
        }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (run_start && i == *run_start) {
            // At piece 0 both colons are written. Elsewhere the piece before has already written
            // one. The skip then lands after the run, so [1,0,…,0] gives "[1::]" and [0,…,0,1]
            // gives "[::1]".
            out += i == 0 ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        std::string digits;
        for (unsigned v = address[i]; v != 0 || digits.empty(); v >>= 4) {
            digits.insert(digits.begin(), HEX[v & 0xF]);
        }
        out += digits;
        if (i != 7) {
            out += ':';
        }
    }
    return out + "]";
}

// The pieces read after "::" (from `compress` up to `piece`) move to the end of the address, leaving the
// zeros of the "::" between.
void move_after_compress(Ipv6& address, std::size_t piece, std::size_t compress) {
    // For "1::2:3" the parse leaves {1,2,3,0,…} with compress 1 and piece 3. The two swaps move 3
    // to index 7 and 2 to index 6, giving 1:0:0:0:0:0:2:3.
    std::size_t swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
        std::swap(address[piece], address[compress + swaps - 1]);
        --piece;
        --swaps;
    }
}

// `piece` is the next piece to fill. `compress` is the piece index where "::" stood, and the zeros
// go there.
std::expected<std::string, UrlFailure> parse_ipv6(std::string_view s) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return char_at(s, i); };
    const auto fail = std::unexpected(UrlFailure::invalid);

    // A leading colon must be "::". Piece 0 stays zero, and compression starts at piece 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return fail;
        }
        p += 2;
        compress = ++piece;
    }
    while (at(p) != END) {
        if (piece == 8) {
            return fail;
        }
        if (at(p) == ':') {
            if (compress) {
                return fail;
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && base::is_ascii_hex_digit(at(p))) {
            value = value * 16 + static_cast<unsigned>(base::hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        // A dot means the digits just read begin an IPv4 tail. `p - length` rewinds to where those
        // digits began, so the tail is read as decimal. Nothing may follow the tail.
        if (at(p) == '.') {
            if (length == 0 || !read_ipv4_tail(s, p - length, address, piece)) {
                return fail;
            }
            break;
        }
        // A single colon must be followed by another piece: "1:" fails, while "1::" reaches the
        // compress branch on the next turn.
        if (at(p) == ':') {
            ++p;
            if (at(p) == END) {
                return fail;
            }
        } else if (at(p) != END) {
            return fail;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Without "::", exactly eight pieces are required. With it, any shortfall is filled with zeros
    // in the middle.
    if (compress) {
        move_after_compress(address, piece, *compress);
    } else if (piece != 8) {
        return fail;
    }
    return serialize_ipv6(address);
}

// Applied to the ASCII result of domain to ASCII. Space, the C0 controls, DEL and these delimiters
// make a host invalid.
bool forbidden_domain_code_point(unsigned char b) {
    return b <= 0x20 || b == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(b)) != std::string_view::npos;
}

// Lets `unique_ptr` close the ICU IDNA object on every return path of `domain_to_ascii`.
struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

bool single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

// Accepts "..", the four-byte mixes ".%2e" and "%2E." and the like, and the six-byte "%2e%2e" in
// either case.
bool double_dot(std::string_view s) {
    if (s.size() == 2) {
        return s == "..";
    }
    auto dot = [](std::string_view t) { return t == "." || t == "%2e" || t == "%2E"; };
    if (s.size() == 4) {
        return (dot(s.substr(0, 1)) && dot(s.substr(1))) || (dot(s.substr(0, 3)) && dot(s.substr(3)));
    }
    return s.size() == 6 && dot(s.substr(0, 3)) && dot(s.substr(3));
}

// `take_port` compares a parsed port against this, so an explicit ":80" on http is stored as no
// port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") {
        return 80;
    }
    if (scheme == "https") {
        return 443;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, UrlFailure> domain_to_ascii(std::string_view domain) {
    // UTS #46 ToASCII with CheckHyphens false, CheckBidi and CheckJoiners true, UseSTD3ASCIIRules false,
    // nontransitional processing, VerifyDnsLength false: ICU reports the hyphen and length findings as
    // errors, which those settings ignore.
    constexpr std::uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // An ASCII domain is only lowercased: its "xn--" labels are taken as they are, valid Punycode or not.
    if (std::all_of(domain.begin(), domain.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        // An empty ASCII domain fails here, so an empty string never reaches ICU or comes back as
        // a host.
        if (domain.empty()) {
            return std::unexpected(UrlFailure::invalid);
        }
        std::string out;
        for (char ch : domain) {
            out += base::to_ascii_lower(ch);
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                                 UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                                 UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                                             &status));
    if (U_FAILURE(status) || domain.size() > 0x7FFFFFFF) {
        return std::unexpected(UrlFailure::invalid);
    }
    // The first attempt uses a guessed capacity. On overflow ICU reports the length it needs, and
    // the buffer is resized to that plus one before the single retry.
    std::string out(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        int32_t length =
            uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        // Any ICU error outside the ignored hyphen and length findings, or an empty result, makes
        // the host invalid.
        if (U_FAILURE(status) || (info.errors & ~IGNORED) != 0 || length <= 0) {
            return std::unexpected(UrlFailure::invalid);
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::unexpected(UrlFailure::invalid);
}

std::expected<std::string, UrlFailure> parse_host(std::string_view input) {
    // Only a bracketed host is IPv6. "[" alone fails on the size check, and "[]" fails in
    // `parse_ipv6` because no piece is read.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return std::unexpected(UrlFailure::invalid);
        }
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Percent-escapes are decoded before IDNA, so "ex%41mple.com" is mapped like "exAmple.com" and
    // ends up "example.com".
    std::string domain = base::charset::decode_utf8_lossy(base::percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return ascii;
    }
    for (char ch : *ascii) {
        if (forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
            return std::unexpected(UrlFailure::invalid);
        }
    }
    // A host whose last label is numeric must be a valid IPv4 address. "1.2.3.4.5" and "a.256"
    // then fail instead of being kept as domains.
    if (ends_in_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus) {
    std::string out;
    // Three output bytes per input byte is the most any byte can take.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        if (ch == ' ' && space_as_plus) {
            out += '+';
        } else {
            append_encoded(out, static_cast<unsigned char>(ch), set);
        }
    }
    return out;
}

namespace {

// The input as the state machine reads it: leading and trailing C0 controls and spaces removed, and every
// tab and newline within.
std::string prepare_input(std::string_view input) {
    std::string text = base::charset::decode_utf8_lossy(input);
    auto c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && c0_or_space(text[first])) {
        ++first;
    }
    while (last > first && c0_or_space(text[last - 1])) {
        --last;
    }
    std::string s;
    s.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
            s += text[i];
        }
    }
    return s;
}

// Every address here is special, so a backslash counts as a slash wherever the standard says so.
bool is_slash(int c) {
    return c == '/' || c == '\\';
}

// END counts too, so an authority or host may run to the end of the input.
bool ends_authority(int c) {
    return c == END || is_slash(c) || c == '?' || c == '#';
}

// Only the basic parser's states that the special schemes http and https can reach.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    special_authority_slashes,
    special_authority_ignore_slashes,
    relative,
    relative_slash,
    authority,
    host,
    port,
    path_start,
    path,
    query,
    fragment,
};

// What one state makes of one code point: go on with the next, or the failure that ends the parse.
using Step = std::expected<void, UrlFailure>;

// One run of the basic URL parser. Each state reads the code point at `pointer` (END past the input); to
// have the next state read the same one again it steps `pointer` back.
struct UrlParser {
    // Already prepared by `prepare_input`. Positions in `pointer` index this string.
    std::string input;
    // Used only once the scheme is known or absent. Its scheme is http or https, because it came
    // from `parse_url`.
    const Url* base = nullptr;
    Url url;
    State state = State::scheme_start;
    // Signed, because reconsuming at position 0, or restarting after a scheme that turned out not
    // to be one, sets it to -1 before the run loop's increment.
    std::ptrdiff_t pointer = 0;
    // Holds the scheme, then the authority since the last "@", then the host, the port digits or
    // the current path segment. Each state that finishes with it clears it.
    std::string buffer;
    // Set at the first "@". It makes later "@"s part of the userinfo, and makes an empty host
    // after one fail.
    bool at_sign_seen = false;
    // Keeps the colons of an IPv6 literal from ending the host.
    bool inside_brackets = false;
    // Persists across several "@"s, so only the first ":" of the whole userinfo splits username
    // from password.
    bool password_token_seen = false;

    std::expected<Url, UrlFailure> run();

    int at(std::ptrdiff_t i) const;
    void reconsume_in(State next);
    Step step(int c);

    Step scheme_start_state(int c);
    Step scheme_state(int c);
    Step no_scheme_state();
    Step special_relative_or_authority_state(int c);
    Step special_authority_slashes_state(int c);
    Step special_authority_ignore_slashes_state(int c);
    Step relative_state(int c);
    Step relative_slash_state(int c);
    Step authority_state(int c);
    Step host_state(int c);
    Step port_state(int c);
    Step path_start_state(int c);
    Step path_state(int c);
    Step query_state(int c);
    Step fragment_state(int c);

    void take_base_authority();
    void take_userinfo();
    Step take_port();
    void take_path_segment(bool slash);
    bool starts_query_or_fragment(int c);
};

// The loop ends only after a step at the end of the input leaves `pointer` there. A state that
// reconsumes END sends it back one, so the next state reads END again.
std::expected<Url, UrlFailure> UrlParser::run() {
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    for (pointer = 0;; ++pointer) {
        if (auto stepped = step(at(pointer)); !stepped) {
            return std::unexpected(stepped.error());
        }
        if (pointer >= n) {
            return std::move(url);
        }
    }
}

// Negative positions also read as END, which is what a reconsume at position 0 sees until the loop
// steps forward.
int UrlParser::at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input.size())
               ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
               : END;
}

// The run loop's increment brings `pointer` back to the same code point, now read by `next`.
void UrlParser::reconsume_in(State next) {
    state = next;
    --pointer;
}

Step UrlParser::step(int c) {
    switch (state) {
        case State::scheme_start:
            return scheme_start_state(c);
        case State::scheme:
            return scheme_state(c);
        case State::no_scheme:
            return no_scheme_state();
        case State::special_relative_or_authority:
            return special_relative_or_authority_state(c);
        case State::special_authority_slashes:
            return special_authority_slashes_state(c);
        case State::special_authority_ignore_slashes:
            return special_authority_ignore_slashes_state(c);
        case State::relative:
            return relative_state(c);
        case State::relative_slash:
            return relative_slash_state(c);
        case State::authority:
            return authority_state(c);
        case State::host:
            return host_state(c);
        case State::port:
            return port_state(c);
        case State::path_start:
            return path_start_state(c);
        case State::path:
            return path_state(c);
        case State::query:
            return query_state(c);
        case State::fragment:
            return fragment_state(c);
    }
    return {};
}

// A scheme must start with an ASCII letter. Otherwise the input is read as relative from its first
// byte.
Step UrlParser::scheme_start_state(int c) {
    if (base::is_ascii_alpha(c)) {
        buffer += base::to_ascii_lower(static_cast<char>(c));
        state = State::scheme;
    } else {
        reconsume_in(State::no_scheme);
    }
    return {};
}

Step UrlParser::scheme_state(int c) {
    if (base::is_ascii_alpha(c) || base::is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer += base::to_ascii_lower(static_cast<char>(c));
    } else if (c == ':') {
        // "ftp:" or "mailto:" stop the parse as unsupported. Text such as "localhost:8080" also
        // reads as the scheme "localhost" and stops here.
        if (buffer != "http" && buffer != "https") {
            return std::unexpected(UrlFailure::unsupported);
        }
        url.scheme = std::move(buffer);
        buffer.clear();
        // With a base of the same scheme, "http:foo" resolves against the base path. Otherwise the
        // slashes are optional, so "http:example.com" names the host example.com.
        state = base && base->scheme == url.scheme ? State::special_relative_or_authority
                                                   : State::special_authority_slashes;
    } else {
        // No scheme after all: start over from the first code point, also at the end of the input.
        buffer.clear();
        state = State::no_scheme;
        pointer = -1;
    }
    return {};
}

Step UrlParser::no_scheme_state() {
    // A relative address needs a base, and an empty input with no base fails here too.
    if (!base) {
        return std::unexpected(UrlFailure::invalid);
    }
    reconsume_in(State::relative);
    return {};
}

Step UrlParser::special_relative_or_authority_state(int c) {
    // "//" skips both slashes: this step consumes the first, and the run loop's increment passes
    // the second.
    if (c == '/' && at(pointer + 1) == '/') {
        state = State::special_authority_ignore_slashes;
        ++pointer;
    } else {
        reconsume_in(State::relative);
    }
    return {};
}

Step UrlParser::special_authority_slashes_state(int c) {
    // Missing or single slashes are still accepted: whatever they are, the next state skips any
    // run of "/" and "\".
    if (c == '/' && at(pointer + 1) == '/') {
        state = State::special_authority_ignore_slashes;
        ++pointer;
    } else {
        reconsume_in(State::special_authority_ignore_slashes);
    }
    return {};
}

Step UrlParser::special_authority_ignore_slashes_state(int c) {
    if (!is_slash(c)) {
        reconsume_in(State::authority);
    }
    return {};
}

// From here the base's scheme is copied. A slash replaces the base path, and a "//" the base host
// too.
Step UrlParser::relative_state(int c) {
    url.scheme = base->scheme;
    if (is_slash(c)) {
        state = State::relative_slash;
        return {};
    }
    take_base_authority();
    url.path = base->path;
    url.query = base->query;
    // At END, "?" or "#" the base path stays: "?x" swaps the query, and "#f" keeps the base query.
    // Any other code point drops the query and the last segment, so "c" against "/a/b" gives
    // "/a/c".
    if (!starts_query_or_fragment(c) && c != END) {
        url.query.reset();
        if (!url.path.empty()) {
            url.path.pop_back();
        }
        reconsume_in(State::path);
    }
    return {};
}

// A second slash means a new authority, as in "//other/x". Otherwise the consumed slash was the
// path's first, and the base host is kept.
Step UrlParser::relative_slash_state(int c) {
    if (is_slash(c)) {
        state = State::special_authority_ignore_slashes;
    } else {
        take_base_authority();
        reconsume_in(State::path);
    }
    return {};
}

Step UrlParser::authority_state(int c) {
    if (c == '@') {
        take_userinfo();
    } else if (ends_authority(c)) {
        if (at_sign_seen && buffer.empty()) {
            return std::unexpected(UrlFailure::invalid);
        }
        // The host state reads what the buffer held again, from its first code point.
        pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
        buffer.clear();
        state = State::host;
    } else {
        buffer += static_cast<char>(c);
    }
    return {};
}

Step UrlParser::host_state(int c) {
    if ((c == ':' && !inside_brackets) || ends_authority(c)) {
        if (buffer.empty()) {
            return std::unexpected(UrlFailure::invalid);
        }
        auto host = parse_host(buffer);
        if (!host) {
            return std::unexpected(host.error());
        }
        url.host = std::move(*host);
        buffer.clear();
        // Without a port the delimiter is reconsumed, so the path, query or fragment starts on it.
        if (c == ':') {
            state = State::port;
        } else {
            reconsume_in(State::path_start);
        }
        return {};
    }
    if (c == '[') {
        inside_brackets = true;
    } else if (c == ']') {
        inside_brackets = false;
    }
    buffer += static_cast<char>(c);
    return {};
}

Step UrlParser::port_state(int c) {
    if (base::is_ascii_digit(c)) {
        // Leading zeros do not count; six digits that do are out of range.
        if (buffer == "0") {
            // A lone "0" in the buffer is replaced by the next digit, so "0080" keeps only "80".
            // Only significant digits count toward the five-digit limit.
            buffer.clear();
        }
        buffer += static_cast<char>(c);
        if (buffer.size() > 5) {
            return std::unexpected(UrlFailure::invalid);
        }
        return {};
    }
    if (!ends_authority(c)) {
        return std::unexpected(UrlFailure::invalid);
    }
    if (!buffer.empty()) {
        if (auto taken = take_port(); !taken) {
            return taken;
        }
    }
    reconsume_in(State::path_start);
    return {};
}

Step UrlParser::path_start_state(int c) {
    state = State::path;
    if (!is_slash(c)) {
        --pointer;
    }
    return {};
}

Step UrlParser::path_state(int c) {
    // Each slash ends one segment, so "//" yields an empty segment. A "?" or "#" then switches to
    // the query or fragment.
    if (c == END || is_slash(c) || c == '?' || c == '#') {
        take_path_segment(is_slash(c));
        starts_query_or_fragment(c);
    } else {
        append_encoded(buffer, c, EncodeSet::path);
    }
    return {};
}

Step UrlParser::query_state(int c) {
    // Query bytes use the special-query set, so a blank becomes "%20" and "'" becomes "%27".
    if (c == '#') {
        url.fragment = "";
        state = State::fragment;
    } else if (c != END) {
        append_encoded(*url.query, c, EncodeSet::special_query);
    }
    return {};
}

Step UrlParser::fragment_state(int c) {
    if (c != END) {
        append_encoded(*url.fragment, c, EncodeSet::fragment);
    }
    return {};
}

// Copies the userinfo, host and port. Path and query are taken separately by the callers.
void UrlParser::take_base_authority() {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
}

// The buffer before an "@": the username up to the first ":", the password after it. At a second "@" the
// first one becomes part of them, as "%40".
void UrlParser::take_userinfo() {
    // The literal "%40" passes the userinfo encoding unchanged, since "%" is not in that set. For
    // "a:b@c@h" the password ends up "b%40c".
    if (at_sign_seen) {
        buffer.insert(0, "%40");
    }
    at_sign_seen = true;
    // A colon after the first one is encoded as "%3A".
    for (char ch : buffer) {
        if (ch == ':' && !password_token_seen) {
            password_token_seen = true;
            continue;
        }
        append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                       EncodeSet::userinfo);
    }
    buffer.clear();
}

Step UrlParser::take_port() {
    // At most five digits reach here, so the conversion cannot overflow and the 65535 check
    // decides alone.
    unsigned long value = std::stoul(buffer);
    if (value > 65535) {
        return std::unexpected(UrlFailure::invalid);
    }
    auto port = static_cast<std::uint16_t>(value);
    url.port = port == default_port(url.scheme) ? std::nullopt : std::optional(port);
    buffer.clear();
    return {};
}

// The buffer as the next path segment: ".." drops the last one, "." adds none. Either adds an empty one
// when no slash follows, so the path ends in a slash.
void UrlParser::take_path_segment(bool slash) {
    // "/a/.." leaves {""}, serialised "/". "/a/../b" leaves {"b"}. "/a/." leaves {"a", ""},
    // serialised "/a/".
    if (double_dot(buffer)) {
        if (!url.path.empty()) {
            url.path.pop_back();
        }
        if (!slash) {
            url.path.emplace_back();
        }
    } else if (single_dot(buffer)) {
        if (!slash) {
            url.path.emplace_back();
        }
    } else {
        // Any other text, even empty, becomes a segment as it is, since it was already
        // percent-encoded byte by byte.
        url.path.push_back(buffer);
    }
    buffer.clear();
}

// "?" starts the query and "#" the fragment, both empty; false for any other character.
bool UrlParser::starts_query_or_fragment(int c) {
    if (c == '?') {
        url.query = "";
        state = State::query;
    } else if (c == '#') {
        url.fragment = "";
        state = State::fragment;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Each call uses its own parser state, so the `UrlParser` fields start fresh.
std::expected<Url, UrlFailure> parse_url(std::string_view input, const Url* base) {
    UrlParser parser;
    parser.input = prepare_input(input);
    parser.base = base;
    return parser.run();
}

// Accepts only what can stand between "//" and the path of an address. Any byte that would start
// userinfo, a path, a query or a fragment fails at once.
std::expected<HostPort, UrlFailure> parse_host_and_port(std::string_view text) {
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        // Blanks, C0 controls, DEL and the delimiters "/?#@\" fail the whole setting.
        if (b <= 0x20 || b == 0x7F || std::string_view("/?#@\\").find(ch) != std::string_view::npos) {
            return std::unexpected(UrlFailure::invalid);
        }
    }
    // A bracketed host runs through its "]", which is kept. Otherwise the host runs to the first
    // ":", or to the end when there is none, since `substr` takes npos as "all".
    std::size_t host_end = text.starts_with('[') ? text.find(']') : text.find(':');
    if (text.starts_with('[')) {
        if (host_end == std::string_view::npos) {
            return std::unexpected(UrlFailure::invalid);
        }
        ++host_end;
    }
    std::string_view host_text = text.substr(0, host_end);
    // For "host:" the port text is just ":", which then fails as empty.
    std::string_view port_text = host_end < text.size() ? text.substr(host_end) : std::string_view();
    if (host_text.empty()) {
        return std::unexpected(UrlFailure::invalid);
    }
    HostPort out;
    if (!port_text.empty()) {
        port_text.remove_prefix(1);  // the ":" (a bracketed host must be followed by one or nothing)
        // After "]" only ":" may follow, so "[::1]x" fails.
        if (text[host_end] != ':' || port_text.empty() ||
            port_text.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::unexpected(UrlFailure::invalid);
        }
        // Leading zeros are stripped, but one digit is always kept: "0000" becomes "0" and "08080"
        // becomes "8080". Port 0 is accepted, and a default port is kept as given.
        port_text.remove_prefix(std::min(port_text.find_first_not_of('0'), port_text.size() - 1));
        if (port_text.size() > 5 || std::stoul(std::string(port_text)) > 65535) {
            return std::unexpected(UrlFailure::invalid);
        }
        out.port = static_cast<std::uint16_t>(std::stoul(std::string(port_text)));
    }
    auto host = parse_host(host_text);
    if (!host) {
        return std::unexpected(host.error());
    }
    out.host = std::move(*host);
    return out;
}

std::expected<std::string, HttpError> address_on_host(std::string_view host_setting, std::string_view scheme,
                                                      std::string_view rest) {
    auto host = parse_host_and_port(host_setting);
    if (!host) {
        return std::unexpected(make_error(Stage::builder));
    }
    // The host is already serialised, brackets and all, so it parses again to itself. A scheme
    // other than http or https fails at the reparse as a builder error.
    std::string text = std::string(scheme) + "://" + host->host;
    if (host->port) {
        text += ":" + std::to_string(*host->port);
    }
    text += rest;
    // Parsed with no base, so `rest` must not turn the text into anything other than an absolute
    // http or https address.
    auto url = parse_url(text);
    if (!url) {
        return std::unexpected(make_error(Stage::builder));
    }
    return url_href(*url);
}

// The userinfo and "@" appear when either part is non-empty, and the ":" only with a password.
std::string url_href(const Url& url, bool exclude_fragment) {
    std::string out = url.scheme + "://";
    if (!url.username.empty() || !url.password.empty()) {
        out += url.username;
        if (!url.password.empty()) {
            out += ':' + url.password;
        }
        out += '@';
    }
    out += url_host(url);
    out += url_pathname(url);
    if (url.query) {
        out += '?' + *url.query;
    }
    if (url.fragment && !exclude_fragment) {
        out += '#' + *url.fragment;
    }
    return out;
}

std::string url_protocol(const Url& url) {
    return url.scheme + ":";
}

std::string url_host(const Url& url) {
    return url.port ? url.host + ":" + std::to_string(*url.port) : url.host;
}

std::string url_port(const Url& url) {
    return url.port ? std::to_string(*url.port) : std::string();
}

// Each segment gets a leading "/": {"a", ""} gives "/a/", {""} gives "/", and an empty path gives
// "".
std::string url_pathname(const Url& url) {
    std::string out;
    for (const auto& segment : url.path) {
        out += '/' + segment;
    }
    return out;
}

// An empty query reads as "", the same as no query.
std::string url_search(const Url& url) {
    return url.query && !url.query->empty() ? "?" + *url.query : std::string();
}

std::string url_hash(const Url& url) {
    return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : std::string();
}

// Scheme, host and port only: userinfo, path, query and fragment are left out.
std::string url_origin(const Url& url) {
    return url.scheme + "://" + url_host(url);
}

}  // namespace net
