/*
 * Builds the HTTP client for one platform call. It checks that the host setting gives a base
 * address, then builds the client with its cookie store filled from the login's cookie string,
 * each cookie filed under the bare host. Answer bodies are decoded to UTF-8 by the net library.
 */
#include <vrk_service/frame.hpp>

#include <net/url.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace vrk_service {

std::string_view scheme_name(Scheme scheme) {
    return scheme == Scheme::https ? "https" : "http";
}

std::vector<net::SessionCookie> cookies_from_string(std::string_view cookie, std::string_view platform_host) {
    // Cookies do not tell ports apart: they are filed under the host alone.
    auto parsed = net::parse_host_and_port(platform_host);
    // An unparsable host is used whole; "example:8080" gives "example".
    const std::string host = parsed ? parsed->host : std::string(platform_host);
    std::vector<net::SessionCookie> out;
    for (;;) {
        std::size_t end = cookie.find(';');
        std::string_view piece = trim_white_space(cookie.substr(0, end));
        if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            // Split at the first "=", so a value may itself hold "=".
            net::SessionCookie c{host, std::string(trim_white_space(piece.substr(0, eq))),
                                 std::string(trim_white_space(piece.substr(eq + 1)))};
            if (!c.name.empty()) {
                // A repeated name keeps its first position and takes the later value: "a=1; a=2"
                // gives one cookie a=2.
                auto same =
                    std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.name == c.name; });
                if (same != out.end()) {
                    same->value = std::move(c.value);
                } else {
                    out.push_back(std::move(c));
                }
            }
        }
        // The last piece is handled before returning; an empty string yields no cookies.
        if (end == std::string_view::npos) {
            return out;
        }
        cookie.remove_prefix(end + 1);
    }
}

std::expected<net::Client, net::HttpError> build_platform_client(base::Executor executor,
                                                                 std::string_view platform_host,
                                                                 std::string_view cookie, Scheme scheme) {
    // The setting must name a host (and port) and nothing more: a path, query or user part would change
    // the address of every request made from it.
    if (auto base = net::address_on_host(platform_host, scheme_name(scheme), "/"); !base) {
        return std::unexpected(base.error());
    }
    net::ClientOptions options;
    options.cookie_store = true;
    options.cookies = cookies_from_string(cookie, platform_host);
    return net::make_client(std::move(executor), std::move(options));
}

std::expected<std::string, net::HttpError> read_answer_text(const net::Response& answer) {
    return net::text_utf8_lossy(answer);
}

}  // namespace vrk_service
