#include "net/cookies.hpp"

#include <base/ascii.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace net {

namespace {

using namespace std::chrono;

// The latest expiry kept; later ones (a huge Max-Age) are cut to it.
constexpr CookieTime LATEST = sys_days(year(9999) / 12 / 31);
constexpr CookieTime EARLIEST = sys_days(year(1601) / 1 / 1);

bool header_safe(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_ip_address(std::string_view host) {
    if (host.find(':') != std::string_view::npos || host.starts_with('[')) {
        return true;
    }
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return base::is_ascii_digit(c) || c == '.'; });
}

// 5.1.3
bool domain_match(std::string_view host, std::string_view domain) {
    if (base::iequals_ascii(host, domain)) {
        return true;
    }
    return host.size() > domain.size() &&
           base::iequals_ascii(host.substr(host.size() - domain.size()), domain) &&
           host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

// 5.1.4
std::string default_path(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return "/";
    }
    auto last = path.rfind('/');
    return last == 0 ? "/" : std::string(path.substr(0, last));
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) {
        return true;
    }
    return request_path.starts_with(cookie_path) &&
           (cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/');
}

// Leading digits (at most `max`, at least `min`) of a token, then a non-digit or the end.
std::optional<int> digits(std::string_view& token, std::size_t min, std::size_t max) {
    std::size_t n = 0;
    int value = 0;
    while (n < token.size() && base::is_ascii_digit(token[n])) {
        if (n == max) {
            return std::nullopt;
        }
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    if (n < min) {
        return std::nullopt;
    }
    token.remove_prefix(n);
    return value;
}

struct Hms {
    int h, m, s;
};

std::optional<Hms> time_token(std::string_view t) {
    auto h = digits(t, 1, 2);
    if (!h || !t.starts_with(':')) {
        return std::nullopt;
    }
    t.remove_prefix(1);
    auto m = digits(t, 1, 2);
    if (!m || !t.starts_with(':')) {
        return std::nullopt;
    }
    t.remove_prefix(1);
    auto s = digits(t, 1, 2);
    if (!s || (!t.empty() && base::is_ascii_digit(t.front()))) {
        return std::nullopt;
    }
    return Hms{*h, *m, *s};
}

bool is_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

struct Parsed {
    std::string name;
    std::string value;
    std::optional<CookieTime> expires;
    std::optional<CookieTime> max_age;
    std::optional<std::string> domain;
    std::optional<std::string> path;
    bool secure = false;
    bool http_only = false;
};

// 5.2: nullopt when the whole Set-Cookie value is to be ignored.
std::optional<Parsed> parse_set_cookie(std::string_view text, CookieTime now) {
    auto semi = text.find(';');
    std::string_view pair = text.substr(0, semi);
    std::string_view attributes = semi == std::string_view::npos ? std::string_view() : text.substr(semi);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    Parsed p;
    p.name = base::trim_ascii(pair.substr(0, eq), base::SPACE_AND_TAB);
    p.value = base::trim_ascii(pair.substr(eq + 1), base::SPACE_AND_TAB);
    if (p.name.empty()) {
        return std::nullopt;
    }
    while (!attributes.empty()) {
        attributes.remove_prefix(1);  // the ";"
        auto next = attributes.find(';');
        std::string_view av = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
        auto aeq = av.find('=');
        std::string_view name = base::trim_ascii(av.substr(0, aeq), base::SPACE_AND_TAB);
        std::string_view value = aeq == std::string_view::npos
                                     ? std::string_view()
                                     : base::trim_ascii(av.substr(aeq + 1), base::SPACE_AND_TAB);
        if (base::iequals_ascii(name, "expires")) {
            if (auto t = parse_cookie_date(value)) {
                p.expires = *t;
            }
        } else if (base::iequals_ascii(name, "max-age")) {
            if (value.empty() || !(base::is_ascii_digit(value.front()) || value.front() == '-') ||
                !std::all_of(value.begin() + 1, value.end(), base::is_ascii_digit) || value == "-") {
                continue;
            }
            bool negative = value.front() == '-';
            long long delta = 0;
            bool huge = false;
            for (char c : value.substr(negative ? 1 : 0)) {
                if (delta > std::numeric_limits<long long>::max() / 10 - 10) {
                    huge = true;
                    break;
                }
                delta = delta * 10 + (c - '0');
            }
            if (negative || delta <= 0) {
                p.max_age = EARLIEST;
            } else if (huge || delta >= (LATEST - now).count()) {
                p.max_age = LATEST;
            } else {
                p.max_age = now + seconds(delta);
            }
        } else if (base::iequals_ascii(name, "domain")) {
            if (value.empty()) {
                continue;
            }
            if (value.front() == '.') {
                value.remove_prefix(1);
            }
            p.domain = base::to_ascii_lower(value);
        } else if (base::iequals_ascii(name, "path")) {
            // "" stands for the default path, chosen when the cookie is stored.
            p.path = value.empty() || value.front() != '/' ? std::string() : std::string(value);
        } else if (base::iequals_ascii(name, "secure")) {
            p.secure = true;
        } else if (base::iequals_ascii(name, "httponly")) {
            p.http_only = true;
        }
    }
    return p;
}

void insert(CookieJar& jar, StoredCookie cookie, CookieTime now) {
    auto old = std::find_if(jar.cookies.begin(), jar.cookies.end(), [&](const StoredCookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    bool expired = cookie.expiry && *cookie.expiry <= now;
    if (old != jar.cookies.end()) {
        cookie.created = old->created;
        if (expired) {
            jar.cookies.erase(old);
        } else {
            *old = std::move(cookie);
        }
        return;
    }
    if (!expired) {
        cookie.created = jar.next_created++;
        jar.cookies.push_back(std::move(cookie));
    }
}

}  // namespace

CookieTime cookie_now() {
    return floor<seconds>(system_clock::now());
}

std::optional<CookieTime> parse_cookie_date(std::string_view text) {
    std::optional<Hms> time;
    std::optional<int> day, month, year_value;
    static constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::string_view token = text.substr(start, i - start);
        if (token.empty()) {
            continue;
        }
        if (!time) {
            if (auto t = time_token(token)) {
                time = t;
                continue;
            }
        }
        if (!day) {
            std::string_view t = token;
            if (auto d = digits(t, 1, 2)) {
                day = d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            auto m = std::find(MONTHS.begin(), MONTHS.end(), base::to_ascii_lower(token.substr(0, 3)));
            if (m != MONTHS.end()) {
                month = static_cast<int>(m - MONTHS.begin()) + 1;
                continue;
            }
        }
        if (!year_value) {
            std::string_view t = token;
            if (auto y = digits(t, 2, 4)) {
                year_value = y;
                continue;
            }
        }
    }
    if (!time || !day || !month || !year_value) {
        return std::nullopt;
    }
    int y = *year_value;
    if (y >= 70 && y <= 99) {
        y += 1900;
    } else if (y >= 0 && y <= 69) {
        y += 2000;
    }
    if (*day < 1 || *day > 31 || y < 1601 || time->h > 23 || time->m > 59 || time->s > 59) {
        return std::nullopt;
    }
    year_month_day date{year(y), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date) + hours(time->h) + minutes(time->m) + seconds(time->s);
}

void add_session_cookie(CookieJar& jar, std::string_view host, std::string name, std::string value) {
    if (name.empty() || host.empty() || !header_safe(name) || !header_safe(value) || !header_safe(host)) {
        return;
    }
    StoredCookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = base::to_ascii_lower(host);
    c.path = "/";
    std::scoped_lock guard(jar.lock);
    insert(jar, std::move(c), cookie_now());
}

void store_set_cookie(CookieJar& jar, std::string_view set_cookie, const CookieUrl& from, CookieTime now) {
    if (!header_safe(set_cookie) || from.host.empty()) {
        return;
    }
    auto parsed = parse_set_cookie(set_cookie, now);
    if (!parsed) {
        return;
    }
    StoredCookie c;
    c.name = std::move(parsed->name);
    c.value = std::move(parsed->value);
    c.expiry = parsed->max_age ? parsed->max_age : parsed->expires;
    std::string host = base::to_ascii_lower(from.host);
    if (parsed->domain && !parsed->domain->empty()) {
        if (!domain_match(host, *parsed->domain)) {
            return;
        }
        c.host_only = false;
        c.domain = *parsed->domain;
    } else {
        c.domain = host;
    }
    c.path = parsed->path && !parsed->path->empty() ? *parsed->path : default_path(from.path);
    c.secure = parsed->secure;
    c.http_only = parsed->http_only;
    std::scoped_lock guard(jar.lock);
    insert(jar, std::move(c), now);
}

std::string cookie_header(const CookieJar& jar, const CookieUrl& to, CookieTime now) {
    std::string host = base::to_ascii_lower(to.host);
    std::string path = to.path.empty() ? "/" : to.path;
    std::vector<const StoredCookie*> chosen;
    std::scoped_lock guard(jar.lock);
    for (const auto& c : jar.cookies) {
        if (c.expiry && *c.expiry <= now) {
            continue;
        }
        if (c.host_only ? host != c.domain : !domain_match(host, c.domain)) {
            continue;
        }
        if (!path_match(path, c.path) || (c.secure && !to.secure)) {
            continue;
        }
        chosen.push_back(&c);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const StoredCookie* a, const StoredCookie* b) {
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    std::string out;
    for (const auto* c : chosen) {
        if (!out.empty()) {
            out += "; ";
        }
        out += c->name + "=" + c->value;
    }
    return out;
}

std::vector<StoredCookie> stored_cookies(const CookieJar& jar) {
    std::scoped_lock guard(jar.lock);
    return jar.cookies;
}

}  // namespace net
