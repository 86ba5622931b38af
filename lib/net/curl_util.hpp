// Internal to vrk_net: owners for libcurl's URL handles and texts, and the name it compares header names
// with.
#pragma once

#include <base/ascii.hpp>

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace net::detail {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A parsed address, or null when curl_url cannot parse the text (any scheme accepted).
inline Url parse_url(const std::string& text) {
    Url u(curl_url());
    if (u && curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        u.reset();
    }
    return u;
}

// One part of a parsed address; empty when it has none.
inline std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* p = nullptr;
    if (curl_url_get(u, part, &p, flags) != CURLUE_OK || !p) {
        return {};
    }
    std::string out(p);
    curl_free(p);
    return out;
}

// Header names and schemes compare ASCII case-insensitively.
inline constexpr auto& iequals = base::iequals_ascii;

}  // namespace net::detail
