/*
 * Builds outgoing requests and reads incoming responses: the request helpers fill a Request's
 * method, url, body and headers, while the response helpers look up headers, surface a stored body
 * error ahead of the body, and decode text. MediaTypeReader is a one-pass cursor over a
 * Content-Type value; content_type_charset screens the bytes and runs it, and text_by_charset
 * falls back to "utf-8" whenever no charset comes out. status_error and check_address turn a bad
 * status or an unusable address into an HttpError.
 */
#include "net/client.hpp"
#include "net/status.hpp"
#include "net/url.hpp"

#include <base/charset.hpp>

#include "curl_util.hpp"

namespace net {

namespace {

using detail::iequals;

bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a media type "type/subtype *( OWS ; OWS name=value )" and gives its charset parameter.
struct MediaTypeReader {
    // `i` is a cursor into `s` that each reader advances past what it consumes.
    std::string_view s;
    std::size_t i = 0;

    void skip_ows() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
            ++i;
        }
    }
    // With no tchar at the cursor it returns nullopt and leaves `i` where it was.
    std::optional<std::string_view> token() {
        auto start = i;
        while (i < s.size() && is_tchar(s[i])) {
            ++i;
        }
        if (i == start) {
            return std::nullopt;
        }
        return s.substr(start, i - start);
    }
    // A backslash takes the next character literally, so "a\"b" in quotes yields a"b; an
    // unterminated string or a trailing backslash gives nullopt.
    std::optional<std::string> quoted() {
        if (i >= s.size() || s[i] != '"') {
            return std::nullopt;
        }
        ++i;
        std::string out;
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"') {
                return out;
            }
            if (c == '\\') {
                if (i >= s.size()) {
                    return std::nullopt;
                }
                c = s[i++];
            }
            out += c;
        }
        return std::nullopt;
    }

    // nullopt: not a media type. An empty inner optional: a media type without charset.
    std::optional<std::optional<std::string>> read() {
        skip_ows();
        // The slash must follow the type directly, so "text /html" is rejected.
        if (!token() || i >= s.size() || s[i] != '/') {
            return std::nullopt;
        }
        ++i;
        if (!token()) {
            return std::nullopt;
        }
        std::optional<std::string> charset;
        for (;;) {
            skip_ows();
            if (i == s.size()) {
                return charset;
            }
            if (s[i] != ';') {
                return std::nullopt;
            }
            ++i;
            skip_ows();
            // A trailing semicolon is accepted: "text/html;" reads as a media type without
            // charset.
            if (i == s.size()) {
                return charset;
            }
            auto name = token();
            if (!name || i >= s.size() || s[i] != '=') {
                return std::nullopt;
            }
            ++i;
            std::optional<std::string> value;
            if (i < s.size() && s[i] == '"') {
                value = quoted();
            } else if (auto t = token()) {
                value = std::string(*t);
            }
            // A parameter with an empty value, such as "charset=", fails the whole media type
            // rather than being skipped.
            if (!value) {
                return std::nullopt;
            }
            // Only the first charset parameter counts, and its name is matched case-insensitively:
            // "text/html; Charset=latin1; charset=utf-8" gives "latin1".
            if (!charset && iequals(*name, "charset")) {
                charset = std::move(value);
            }
        }
    }
};

}  // namespace

Request get_request(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request form_request(std::string url, const FormPairs& pairs) {
    Request r;
    r.method = Method::post;
    r.url = std::move(url);
    r.body = form_urlencode(pairs);
    r.headers.push_back({"Content-Type", std::string(FORM_CONTENT_TYPE)});
    return r;
}

Request json_request(std::string url, std::string json) {
    Request r;
    r.method = Method::post;
    r.url = std::move(url);
    r.body = std::move(json);
    r.headers.push_back({"Content-Type", "application/json"});
    return r;
}

void add_header(Request& request, std::string name, std::string value) {
    request.headers.push_back({std::move(name), std::move(value)});
}

void add_bearer(Request& request, std::string_view token) {
    add_header(request, "Authorization", "Bearer " + std::string(token));
}

std::optional<std::string_view> first_header(const Response& answer, std::string_view name) {
    // Names match case-insensitively and the first in header order wins; later duplicates are
    // ignored.
    for (const auto& h : answer.headers) {
        if (iequals(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

std::expected<std::string_view, HttpError> body_bytes(const Response& answer) {
    if (answer.body_error) {
        return std::unexpected(*answer.body_error);
    }
    return answer.body;
}

std::expected<std::string, HttpError> text_utf8_lossy(const Response& answer) {
    if (answer.body_error) {
        return std::unexpected(*answer.body_error);
    }
    return base::charset::decode_utf8_lossy(answer.body);
}

std::optional<std::string> content_type_charset(std::string_view content_type) {
    for (char c : content_type) {
        auto b = static_cast<unsigned char>(c);
        // Any control character other than tab, or any byte from 0x7F up, rejects the whole value
        // before parsing starts.
        if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) {
            return std::nullopt;
        }
    }
    auto parsed = MediaTypeReader{content_type}.read();
    if (!parsed) {
        return std::nullopt;
    }
    // A valid media type without charset also ends here as nullopt.
    return *parsed;
}

std::expected<std::string, HttpError> text_by_charset(const Response& answer) {
    auto bytes = body_bytes(answer);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    std::string label = "utf-8";
    if (auto ct = first_header(answer, "Content-Type")) {
        // Only the first Content-Type header is read; a missing header, an invalid value or one
        // without charset all leave "utf-8".
        label = content_type_charset(*ct).value_or(label);
    }
    return base::charset::decode_by_label(*bytes, label);
}

HttpError status_error(const Response& answer) {
    HttpError e = make_error(Stage::status, answer.url);
    e.status = answer.status;
    // The response's own reason phrase wins; otherwise the standard phrase for the code, and
    // UNKNOWN_STATUS when the code has none.
    e.reason = !answer.reason.empty() ? answer.reason
                                      : std::string(standard_reason(answer.status).value_or(UNKNOWN_STATUS));
    return e;
}

std::expected<std::string, HttpError> check_address(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) {
        // An address of another scheme with a host is shown; a text that is no such address (a script
        // link, a relative one) is not.
        auto colon = url.find(':');
        bool with_host = parsed.error() == UrlFailure::unsupported && colon != std::string_view::npos &&
                         url.substr(colon).starts_with("://");
        return std::unexpected(with_host ? make_error(Stage::builder, url) : make_error(Stage::builder));
    }
    // On success the normalised href of the parsed address is returned, not the text as given.
    return url_href(*parsed);
}

}  // namespace net
