/*
 * Turns an HttpError into its message: a fixed phrase for each stage, or for a status error the
 * code and reason, then the address with its user name and password taken out. make_error fills
 * the address through displayable_url, so text only ever shows that cleaned form.
 */
#include "net/error.hpp"

#include "net/status.hpp"
#include "net/url.hpp"

namespace net {

namespace {

std::string_view stage_text(Stage stage) {
    switch (stage) {
        case Stage::builder:
            return "builder error";
        case Stage::request:
            return "error sending request";
        case Stage::redirect:
            return "error following redirect";
        case Stage::body:
            return "request or response body error";
        case Stage::decode:
            return "error decoding response body";
        case Stage::status:
            break;
    }
    return "";
}

}  // namespace

std::string HttpError::text() const {
    std::string out;
    if (stage == Stage::status) {
        // Any status below 500 reads as a client error.
        out = status < 500 ? "HTTP status client error (" : "HTTP status server error (";
        std::string code = std::to_string(status);
        // The code is padded to three digits, so 404 stays "404" and 7 becomes "007".
        out += std::string(code.size() < 3 ? 3 - code.size() : 0, '0') + code + " " + reason + ")";
    } else {
        out = stage_text(stage);
    }
    if (url) {
        out += " for url (" + *url + ")";
    }
    return out;
}

HttpError make_error(Stage stage, std::optional<std::string_view> url) {
    HttpError e;
    e.stage = stage;
    if (url) {
        e.url = displayable_url(*url);
    }
    return e;
}

std::string displayable_url(std::string_view url) {
    std::string text(url);
    if (auto u = parse_url(text)) {
        u->username.clear();
        u->password.clear();
        return url_href(*u);
    }
    // Not an http or https address: still never show what may be a password.
    auto scheme_end = text.find("://");
    auto start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    auto at = text.find('@', start);
    if (at != std::string::npos) {
        text.erase(start, at + 1 - start);
    }
    return text;
}

}  // namespace net
