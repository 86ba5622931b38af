#include "net/cookies.hpp"

#include <base/ascii.hpp>

#include <algorithm>
#include <array>
#include <iterator>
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

// The next date-token from `i` on, after the delimiters before it; empty at the end of the text.
std::string_view next_date_token(std::string_view text, std::size_t& i) {
    while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    std::size_t start = i;
    while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return text.substr(start, i - start);
}

// What the date-tokens gave so far; each field is taken from the first token that fits it.
struct DateFields {
    std::optional<Hms> time;
    std::optional<int> day;
    std::optional<int> month;
    std::optional<int> year;
};

constexpr std::array<std::string_view, 12> MONTHS = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// A token fills the first field still missing that it fits, in the order time, day, month, year.
void take_date_token(DateFields& fields, std::string_view token) {
    if (token.empty()) {
        return;
    }
    if (!fields.time) {
        if (auto t = time_token(token)) {
            fields.time = t;
            return;
        }
    }
    if (!fields.day) {
        std::string_view t = token;
        if (auto d = digits(t, 1, 2)) {
            fields.day = d;
            return;
        }
    }
    if (!fields.month && token.size() >= 3) {
        auto m = std::find(MONTHS.begin(), MONTHS.end(), base::to_ascii_lower(token.substr(0, 3)));
        if (m != MONTHS.end()) {
            fields.month = static_cast<int>(m - MONTHS.begin()) + 1;
            return;
        }
    }
    if (!fields.year) {
        std::string_view t = token;
        if (auto y = digits(t, 2, 4)) {
            fields.year = y;
        }
    }
}

// The checks on the fields found: all four there, a two-digit year in 1970-2069, each in range, and a day
// the month has.
std::optional<CookieTime> date_from_fields(const DateFields& fields) {
    if (!fields.time || !fields.day || !fields.month || !fields.year) {
        return std::nullopt;
    }
    int y = *fields.year;
    if (y >= 70 && y <= 99) {
        y += 1900;
    } else if (y >= 0 && y <= 69) {
        y += 2000;
    }
    const Hms& t = *fields.time;
    if (*fields.day < 1 || *fields.day > 31 || y < 1601 || t.h > 23 || t.m > 59 || t.s > 59) {
        return std::nullopt;
    }
    year_month_day date{year(y), std::chrono::month(static_cast<unsigned>(*fields.month)),
                        std::chrono::day(static_cast<unsigned>(*fields.day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date) + hours(t.h) + minutes(t.m) + seconds(t.s);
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

// The name-value-pair before the first ";": nullopt without an "=" or with an empty name.
std::optional<Parsed> parse_name_value(std::string_view pair) {
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    Parsed p;
    p.name = base::trim_ascii(pair.substr(0, eq), base::SPACE_AND_TAB);
    p.value = base::trim_ascii(pair.substr(eq + 1), base::SPACE_AND_TAB);
    if (p.name.empty() || p.name.size() + p.value.size() > MAX_COOKIE_NAME_VALUE) {
        return std::nullopt;
    }
    return p;
}

// A cookie-av: its name and value, each without the blanks and tabs around it.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

// Takes the next cookie-av off `attributes`, which starts with its ";".
Attribute next_attribute(std::string_view& attributes) {
    attributes.remove_prefix(1);  // the ";"
    auto next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
    auto aeq = av.find('=');
    std::string_view name = base::trim_ascii(av.substr(0, aeq), base::SPACE_AND_TAB);
    std::string_view value = aeq == std::string_view::npos
                                 ? std::string_view()
                                 : base::trim_ascii(av.substr(aeq + 1), base::SPACE_AND_TAB);
    return {name, value};
}

// 5.2.2: the expiry a Max-Age value gives, or nullopt when the attribute is to be ignored.
std::optional<CookieTime> max_age_expiry(std::string_view value, CookieTime now) {
    if (value.empty() || !(base::is_ascii_digit(value.front()) || value.front() == '-') ||
        !std::all_of(value.begin() + 1, value.end(), base::is_ascii_digit) || value == "-") {
        return std::nullopt;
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
        return EARLIEST;
    }
    if (huge || delta >= (LATEST - now).count()) {
        return LATEST;
    }
    return now + seconds(delta);
}

// One attribute into `p`; an unknown one, one whose value does not parse and one whose value is too long
// change nothing.
void apply_attribute(Parsed& p, Attribute av, CookieTime now) {
    if (av.value.size() > MAX_COOKIE_ATTRIBUTE_VALUE) {
        return;
    }
    if (base::iequals_ascii(av.name, "expires")) {
        if (auto t = parse_cookie_date(av.value)) {
            p.expires = *t;
        }
    } else if (base::iequals_ascii(av.name, "max-age")) {
        if (auto t = max_age_expiry(av.value, now)) {
            p.max_age = *t;
        }
    } else if (base::iequals_ascii(av.name, "domain")) {
        if (av.value.empty()) {
            return;
        }
        if (av.value.front() == '.') {
            av.value.remove_prefix(1);
        }
        p.domain = base::to_ascii_lower(av.value);
    } else if (base::iequals_ascii(av.name, "path")) {
        // "" stands for the default path, chosen when the cookie is stored.
        p.path = av.value.empty() || av.value.front() != '/' ? std::string() : std::string(av.value);
    } else if (base::iequals_ascii(av.name, "secure")) {
        p.secure = true;
    } else if (base::iequals_ascii(av.name, "httponly")) {
        p.http_only = true;
    }
}

// 5.2: nullopt when the whole Set-Cookie value is to be ignored.
std::optional<Parsed> parse_set_cookie(std::string_view text, CookieTime now) {
    auto semi = text.find(';');
    auto p = parse_name_value(text.substr(0, semi));
    if (!p) {
        return std::nullopt;
    }
    std::string_view attributes = semi == std::string_view::npos ? std::string_view() : text.substr(semi);
    while (!attributes.empty()) {
        apply_attribute(*p, next_attribute(attributes), now);
    }
    return p;
}

std::string key_of(const StoredCookie& c) {
    // No part holds a line feed (header_safe), so the joined text is unambiguous.
    return c.domain + '\n' + c.path + '\n' + c.name;
}

bool expired(const StoredCookie& c, CookieTime now) {
    return c.expiry && *c.expiry <= now;
}

void erase(CookieJar& jar, std::list<StoredCookie>::iterator it) {
    jar.by_key.erase(key_of(*it));
    jar.cookies.erase(it);
}

// Room for one more cookie: the expired ones go first (looked for once per second of cookie time: none
// can expire within it), then the least recently used.
void make_room(CookieJar& jar, CookieTime now) {
    if (jar.cookies.size() < MAX_CALL_COOKIES) {
        return;
    }
    if (jar.none_expired_at != now) {
        for (auto it = jar.cookies.begin(); it != jar.cookies.end();) {
            auto next = std::next(it);
            if (expired(*it, now)) {
                erase(jar, it);
            }
            it = next;
        }
        jar.none_expired_at = now;
    }
    while (jar.cookies.size() >= MAX_CALL_COOKIES) {
        erase(jar, jar.cookies.begin());
    }
}

// 5.3 steps 11 and 12: the new cookie replaces its namesake, keeping its creation time, and counts as the
// most recently used; an expired one only removes it.
void insert(CookieJar& jar, StoredCookie cookie, CookieTime now) {
    if (jar.none_expired_at != now) {
        jar.none_expired_at.reset();  // this cookie may expire before the time last looked at
    }
    std::string key = key_of(cookie);
    auto old = jar.by_key.find(key);
    bool replacing = old != jar.by_key.end();
    if (replacing) {
        cookie.created = old->second->created;
        erase(jar, old->second);
    }
    if (expired(cookie, now)) {
        return;
    }
    if (!replacing) {
        cookie.created = jar.next_created++;
        make_room(jar, now);
    }
    jar.cookies.push_back(std::move(cookie));
    jar.by_key.emplace(std::move(key), std::prev(jar.cookies.end()));
}

}  // namespace

CookieTime cookie_now() {
    return floor<seconds>(system_clock::now());
}

std::optional<CookieTime> parse_cookie_date(std::string_view text) {
    DateFields fields;
    for (std::size_t i = 0; i < text.size();) {
        take_date_token(fields, next_date_token(text, i));
    }
    return date_from_fields(fields);
}

void add_session_cookie(CookieJar& jar, std::string_view host, std::string name, std::string value) {
    if (name.empty() || host.empty() || !header_safe(name) || !header_safe(value) || !header_safe(host) ||
        name.size() + value.size() > MAX_COOKIE_NAME_VALUE) {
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

std::string cookie_header(CookieJar& jar, const CookieUrl& to, CookieTime now) {
    std::string host = base::to_ascii_lower(to.host);
    std::string path = to.path.empty() ? "/" : to.path;
    std::vector<std::list<StoredCookie>::iterator> chosen;
    std::scoped_lock guard(jar.lock);
    for (auto it = jar.cookies.begin(); it != jar.cookies.end(); ++it) {
        const StoredCookie& c = *it;
        if (expired(c, now)) {
            continue;
        }
        if (c.host_only ? host != c.domain : !domain_match(host, c.domain)) {
            continue;
        }
        if (!path_match(path, c.path) || (c.secure && !to.secure)) {
            continue;
        }
        chosen.push_back(it);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](auto a, auto b) {
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    std::string out;
    for (auto it : chosen) {
        if (!out.empty()) {
            out += "; ";
        }
        out += it->name;
        out += '=';
        out += it->value;
        // 5.4 step 3: sent now, so the last to be evicted.
        jar.cookies.splice(jar.cookies.end(), jar.cookies, it);
    }
    return out;
}

std::vector<StoredCookie> stored_cookies(const CookieJar& jar) {
    std::scoped_lock guard(jar.lock);
    return {jar.cookies.begin(), jar.cookies.end()};
}

}  // namespace net
