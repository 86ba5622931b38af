// The cookie store of one client, by RFC 6265: Set-Cookie values are parsed and stored by its storage
// model (5.2, 5.3), and the Cookie header of a request is made by its retrieval rules (5.4). Names and
// values are kept as received: no cookie-name prefix rule, no character rule beyond what a header line can
// carry (a cookie holding CR, LF or NUL is never stored). Public suffixes are not consulted.
//
// Sizes and count as RFC 6265bis bounds them: a name and value of more than 4096 bytes together make the
// whole Set-Cookie ignored, an attribute value of more than 1024 bytes makes that attribute ignored. A
// store keeps at most MAX_CALL_COOKIES cookies; a new one past that evicts the expired cookies first, else
// the one least recently set or sent. Storing a cookie and finding its namesake take constant time.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace net {

// Cookie times in whole seconds: the range of cookie dates (1601 to 9999 and beyond) fits.
using CookieTime = std::chrono::sys_seconds;

CookieTime cookie_now();

struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case; the request host for a host-only cookie
    std::string path;
    std::optional<CookieTime> expiry;  // none: kept until the store goes
    bool host_only = true;
    bool secure = false;
    bool http_only = false;
    std::uint64_t created = 0;  // order of creation, kept when a cookie is replaced
};

// Where a request goes, or where an answer came from.
struct CookieUrl {
    bool secure = false;  // https
    std::string host;     // as the address gives it, without port; compared case-insensitively
    std::string path;     // the address's path, "/" when it has none
};

// A cookie's name and value together, and one attribute value, at most; past them it is ignored.
inline constexpr std::size_t MAX_COOKIE_NAME_VALUE = 4096;
inline constexpr std::size_t MAX_COOKIE_ATTRIBUTE_VALUE = 1024;
// The most cookies one client keeps: RFC 6265bis's example bound for a whole browser's store, far above
// what one platform sets in one call.
inline constexpr std::size_t MAX_CALL_COOKIES = 3000;

// Guarded by a lock of its own: a client's requests may run on any thread.
struct CookieJar {
    mutable std::mutex lock;
    // In order of last use (set or sent), least recent first.
    std::list<StoredCookie> cookies;
    // Each cookie by domain, path and name.
    std::unordered_map<std::string, std::list<StoredCookie>::iterator> by_key;
    std::uint64_t next_created = 1;
    // No cookie in the store had expired at this time.
    std::optional<CookieTime> none_expired_at;
};

// Files a host-only cookie for every path of `host`, not Secure, without expiry; one of the same name
// for that host and path is replaced. Nothing is filed when name is empty or a text holds CR, LF or NUL.
void add_session_cookie(CookieJar& jar, std::string_view host, std::string name, std::string value);

// Stores one Set-Cookie value received from `from`, or ignores it, as RFC 6265 says. An already expired
// cookie removes its namesake.
void store_set_cookie(CookieJar& jar, std::string_view set_cookie, const CookieUrl& from,
                      CookieTime now = cookie_now());

// "name=value; name=value" of every cookie a request to `to` carries (longer paths first, then older
// ones first), or "" for none. Those cookies count as used now.
std::string cookie_header(CookieJar& jar, const CookieUrl& to, CookieTime now = cookie_now());

// The cookies in the store, least recently used first, for tests.
std::vector<StoredCookie> stored_cookies(const CookieJar& jar);

// RFC 6265 5.1.1: a cookie date, or none when it does not parse.
std::optional<CookieTime> parse_cookie_date(std::string_view text);

}  // namespace net
