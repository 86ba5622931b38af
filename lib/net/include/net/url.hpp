// Addresses by the WHATWG URL Standard: its basic URL parser and URL serializer for the schemes http and
// https (the only ones this client speaks), and the host parser with IPv4, IPv6 and domain to ASCII
// (UTS #46 through ICU). An address of any other scheme parses as a failure.
#pragma once

#include "net/error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum class UrlFailure {
    invalid,      // the standard's parser returns failure (a relative address without a base, too)
    unsupported,  // a scheme other than http and https
};

struct Url {
    std::string scheme;  // "http" or "https"
    std::string username;
    std::string password;
    std::string host;  // serialised: a domain in ASCII, dotted IPv4, or "[...]" IPv6; never empty
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::vector<std::string> path;      // segments, percent-encoded
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const Url&) const = default;
};

// The percent-encode sets the parser and the serializers use. Every set holds the C0 controls and every
// byte beyond ASCII.
enum class EncodeSet { fragment, special_query, path, userinfo, form_urlencoded };

// UTF-8 percent-encoding of `text` with `set`: each byte of the set as "%XX" (upper-case hex), every other
// byte as it is. With `space_as_plus` a blank becomes "+" instead, as the application/x-www-form-urlencoded
// serializer writes it.
std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus = false);

// The basic URL parser on UTF-8 text (ill-formed sequences read as U+FFFD), relative to `base` if given.
std::expected<Url, UrlFailure> parse_url(std::string_view input, const Url* base = nullptr);

// The URL serializer, with or without the fragment.
std::string url_href(const Url& url, bool exclude_fragment = false);

// The URL API's getters.
std::string url_protocol(const Url& url);  // "https:"
std::string url_host(const Url& url);      // hostname, and ":" port when there is one
std::string url_port(const Url& url);      // "" for the default port
std::string url_pathname(const Url& url);
std::string url_search(const Url& url);  // "" or "?" + query
std::string url_hash(const Url& url);    // "" or "#" + fragment
std::string url_origin(const Url& url);

// The host parser for a special scheme: the serialised host, or failure. `domain_to_ascii` alone is the
// standard's "domain to ASCII" with beStrict false.
std::expected<std::string, UrlFailure> parse_host(std::string_view input);
std::expected<std::string, UrlFailure> domain_to_ascii(std::string_view domain);

// A host setting: a host (a domain, IPv4 or bracketed IPv6) and an optional ":" and port, nothing else (no
// scheme, user, path, query, fragment, blank or control character); the host as the host parser gives it.
struct HostPort {
    std::string host;
    std::optional<std::uint16_t> port;
};
std::expected<HostPort, UrlFailure> parse_host_and_port(std::string_view text);

// The address `scheme` "://" host-setting `rest` (a path, possibly with a query, appended as it is and
// parsed with the rest by the URL Standard), serialised; "builder error" when the setting fails
// parse_host_and_port or the whole does not parse. The error carries no address: it would show the setting.
std::expected<std::string, HttpError> address_on_host(std::string_view host_setting, std::string_view scheme,
                                                      std::string_view rest);

}  // namespace net
