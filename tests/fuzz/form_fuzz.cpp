// The form encoder on any pairs. Besides not crashing: the body holds only the serializer's bytes, and a
// plain application/x-www-form-urlencoded parser, written here apart, reads back the very pairs.
#include "fuzz_check.hpp"

#include <net/form.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace {

// Maps '0'-'9' to 0-9 and 'A'-'F' to 10-15; any other byte, lower-case hex included, gives -1,
// which fails the escape check in decode_component.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;  // the encoder writes upper case only
}

std::string decode_component(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            // Both hex digits must lie inside the component: for "%4" (size 2, i = 0) the test 2 <
            // 2 fails.
            fuzz::check(i + 2 < s.size(), "'%' at the end of a component");
            int h = hex_digit(s[i + 1]), l = hex_digit(s[i + 2]);
            fuzz::check(h >= 0 && l >= 0, "'%' not followed by two upper-case hex digits");
            // Two digits make one byte, e.g. "%2B" gives 2 * 16 + 11 = 43, which is '+'.
            out += static_cast<char>(h * 16 + l);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits on every '&', then each pair at its first '='. A pair with no '=' aborts, so the
// serializer must write '=' even for an empty value.
net::FormPairs parse_body(std::string_view body) {
    net::FormPairs out;
    // Without this early return, an empty body would be read as one pair lacking '=' and abort.
    if (body.empty()) {
        return out;
    }
    for (;;) {
        std::size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        std::size_t eq = pair.find('=');
        fuzz::check(eq != std::string_view::npos, "pair without '='");
        out.emplace_back(decode_component(pair.substr(0, eq)), decode_component(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) {
            return out;
        }
        body.remove_prefix(amp + 1);
    }
}

// Accepts letters, digits, "*-._", '+' for a blank, '%' for escapes, and '&' and '=' as
// separators; any other byte aborts the run.
bool serializer_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("*-._+%&=").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    net::FormPairs pairs;
    // Takes at most 16 pairs, with keys of up to 64 bytes and values of up to 256.
    while (in.remaining_bytes() > 0 && pairs.size() < 16) {
        std::string key = in.ConsumeRandomLengthString(64);
        std::string value = in.ConsumeRandomLengthString(256);
        pairs.emplace_back(std::move(key), std::move(value));
    }
    std::string body = net::form_urlencode(pairs);
    for (char c : body) {
        fuzz::check(serializer_byte(c), "a byte the serializer never writes");
    }
    if (pairs.empty()) {
        fuzz::check(body.empty(), "a body without pairs");
        return 0;
    }
    fuzz::check(parse_body(body) == pairs, "the body reads back as other pairs");
    return 0;
}
