// Internal to vrk_db: the shape of a database URL, read before libpq reads the rest of it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace db::detail {

// The schemes libpq reads as a URL, each with its "://".
inline constexpr std::array<std::string_view, 2> URL_PREFIXES = {"postgres://", "postgresql://"};

struct UrlShape {
    std::string_view prefix;     // one of URL_PREFIXES
    std::string_view authority;  // user information, "@", hosts and ports: up to the first "/" or "?"
    std::string_view userinfo;   // before the last "@" of the authority; empty without one
};

// The URL's prefix and authority; none when it starts with neither prefix.
constexpr std::optional<UrlShape> read_url_shape(std::string_view url) {
    for (std::string_view prefix : URL_PREFIXES) {
        if (url.starts_with(prefix)) {
            std::string_view rest = url.substr(prefix.size());
            std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
            std::size_t at = authority.rfind('@');
            return UrlShape{prefix, authority,
                            at == std::string_view::npos ? std::string_view() : authority.substr(0, at)};
        }
    }
    return std::nullopt;
}

}  // namespace db::detail
