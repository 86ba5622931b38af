#include "net/form.hpp"

namespace net {

std::string form_urlencode_component(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' ||
                     b == '-' || b == '.' || b == '_';
        if (plain) {
            out += ch;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) {
            out += '&';
        }
        out += form_urlencode_component(key);
        out += '=';
        out += form_urlencode_component(value);
    }
    return out;
}

}  // namespace net
