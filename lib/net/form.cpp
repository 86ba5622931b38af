/*
 * Encodes form pairs as application/x-www-form-urlencoded text: each key and value is
 * percent-encoded with the form set, with '=' inside a pair and '&' between pairs.
 */
#include "net/form.hpp"
#include "net/url.hpp"

namespace net {

std::string form_urlencode_component(std::string_view text) {
    return percent_encode(text, EncodeSet::form_urlencoded, true);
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
