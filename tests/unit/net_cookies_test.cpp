#include <net/client.hpp>
#include <net/cookies.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using namespace std::chrono;

const net::CookieTime NOW = sys_days(year(2026) / 6 / 1) + hours(12);

net::CookieUrl at(std::string_view url) {
    return net::cookie_url(url);
}

// Set-Cookie values received one after the other from `from`, then the Cookie header for `to`.
std::string sent(std::vector<std::string> set_cookies, std::string_view from, std::string_view to,
                 net::CookieTime when = NOW) {
    net::CookieJar jar;
    for (const auto& s : set_cookies) {
        net::store_set_cookie(jar, s, at(from), NOW);
    }
    return net::cookie_header(jar, at(to), when);
}

TEST(CookieStore, StorageAndRetrievalRules) {
    struct Case {
        std::vector<std::string> set_cookie;
        std::string from;
        std::string to;
        std::string header;
    };
    const Case cases[] = {
        // host-only: that host, any port, either scheme; no other host
        {{"sid=1"}, "http://h.test/", "https://h.test:8443/x", "sid=1"},
        {{"sid=1"}, "http://h.test:8080/", "http://h.test/", "sid=1"},
        {{"sid=1"}, "http://h.test/", "http://a.h.test/", ""},
        {{"sid=1"}, "http://h.test/", "http://H.TEST/", "sid=1"},
        {{"sid=1"}, "http://127.0.0.1:8443/", "https://127.0.0.1/", "sid=1"},
        // names and values as they come: prefixes, tabs and odd bytes are no reason to drop a cookie
        {{"__Host-sid=abc; path=/"}, "http://h.test/", "http://h.test/", "__Host-sid=abc"},
        {{"__Secure-x=1"}, "http://h.test/", "http://h.test/", "__Secure-x=1"},
        {{"sid=a\tb"}, "http://h.test/", "http://h.test/", "sid=a\tb"},
        {{"sid=a\x01\xFF"}, "http://h.test/", "http://h.test/", "sid=a\x01\xFF"},
        {{" sid = abc ; Path=/"}, "http://h.test/", "http://h.test/", "sid=abc"},
        {{"sid="}, "http://h.test/", "http://h.test/", "sid="},
        // ignored values
        {{"abc"}, "http://h.test/", "http://h.test/", ""},
        {{"=abc"}, "http://h.test/", "http://h.test/", ""},
        {{std::string("s\0d=1", 5)}, "http://h.test/", "http://h.test/", ""},
        // Domain: matched by the host, subdomains included; a foreign one is ignored; none for IPs
        {{"a=1; Domain=h.test"}, "http://www.h.test/", "http://x.h.test/", "a=1"},
        {{"a=1; Domain=.H.test"}, "http://www.h.test/", "http://h.test/", "a=1"},
        {{"a=1; Domain=other.test"}, "http://h.test/", "http://other.test/", ""},
        {{"a=1; Domain=0.0.1"}, "http://127.0.0.1/", "http://127.0.0.1/", ""},
        {{"a=1; Domain=127.0.0.1"}, "http://127.0.0.1/", "http://127.0.0.1/", "a=1"},
        {{"a=1; Domain="}, "http://h.test/", "http://x.h.test/", ""},
        // Path: default path of the request, path-match on segment bounds
        {{"a=1"}, "http://h.test/dir/page", "http://h.test/dir/x", "a=1"},
        {{"a=1"}, "http://h.test/dir/page", "http://h.test/other", ""},
        {{"a=1; Path=/dir"}, "http://h.test/", "http://h.test/dirx", ""},
        {{"a=1; Path=/dir"}, "http://h.test/", "http://h.test/dir/y", "a=1"},
        {{"a=1; Path=x"}, "http://h.test/d/p", "http://h.test/d/q", "a=1"},
        // longer paths first, then older cookies first
        {{"a=1; Path=/", "b=2; Path=/d", "c=3; Path=/"},
         "http://h.test/",
         "http://h.test/d/e",
         "b=2; a=1; c=3"},
        // Secure only over https
        {{"s=1; Secure"}, "https://h.test/", "http://h.test/", ""},
        {{"s=1; Secure"}, "http://h.test/", "https://h.test/", "s=1"},
        // the same name, domain and path replaces, keeping its place; another path is another cookie
        {{"a=1", "b=2", "a=3"}, "http://h.test/", "http://h.test/", "a=3; b=2"},
        {{"a=1; Path=/", "a=2; Path=/x"}, "http://h.test/", "http://h.test/x", "a=2; a=1"},
        // expiry: an expired cookie removes its namesake; Max-Age wins over Expires
        {{"a=1", "a=2; Max-Age=0"}, "http://h.test/", "http://h.test/", ""},
        {{"a=1", "a=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, "http://h.test/", "http://h.test/", ""},
        {{"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         "http://h.test/",
         "http://h.test/",
         "a=1"},
        {{"a=1; Max-Age=-5"}, "http://h.test/", "http://h.test/", ""},
        {{"a=1; Max-Age=abc"}, "http://h.test/", "http://h.test/", "a=1"},
        {{"a=1; Max-Age=99999999999999999999999"}, "http://h.test/", "http://h.test/", "a=1"},
        {{"a=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT"}, "http://h.test/", "http://h.test/", "a=1"},
        {{"a=1; Expires=not a date"}, "http://h.test/", "http://h.test/", "a=1"},
    };
    for (const auto& c : cases) {
        std::string all;
        for (const auto& s : c.set_cookie) {
            all += "[" + s + "]";
        }
        EXPECT_EQ(sent(c.set_cookie, c.from, c.to), c.header) << all << " from " << c.from << " to " << c.to;
    }
}

TEST(CookieStore, ExpiresWithTime) {
    EXPECT_EQ(sent({"a=1; Max-Age=60"}, "http://h.test/", "http://h.test/", NOW + seconds(59)), "a=1");
    EXPECT_EQ(sent({"a=1; Max-Age=60"}, "http://h.test/", "http://h.test/", NOW + seconds(60)), "");
}

TEST(CookieStore, SessionCookiesOfTheCookieString) {
    net::CookieJar jar;
    net::add_session_cookie(jar, "H.test", "__Host-sid", "a\tb");
    net::add_session_cookie(jar, "h.test", "path", "/");
    net::add_session_cookie(jar, "h.test", "bad", "x\r\nInjected: 1");
    net::add_session_cookie(jar, "h.test", "", "x");
    EXPECT_EQ(net::cookie_header(jar, at("https://h.test:8443/a/b"), NOW), "__Host-sid=a\tb; path=/");
    EXPECT_EQ(net::cookie_header(jar, at("http://other.test/"), NOW), "");
    // a Set-Cookie of the same name for that host and path replaces it
    net::store_set_cookie(jar, "__Host-sid=new; Path=/", at("http://h.test/x"), NOW);
    EXPECT_EQ(net::cookie_header(jar, at("http://h.test/"), NOW), "__Host-sid=new; path=/");
}

// Sizes: a name and value of more than 4096 bytes together make the whole Set-Cookie ignored; an attribute
// value of more than 1024 bytes (blanks around it not counted) makes that attribute ignored alone.
TEST(CookieStore, SizeLimits) {
    const auto x = [](std::size_t n, char c = 'x') { return std::string(n, c); };
    struct Case {
        std::vector<std::string> set_cookie;
        std::string to;
        std::string header;
    };
    const Case cases[] = {
        {{x(2048, 'n') + "=" + x(2048)}, "http://h.test/", x(2048, 'n') + "=" + x(2048)},
        {{x(4096, 'n') + "="}, "http://h.test/", x(4096, 'n') + "="},
        {{x(4097, 'n') + "="}, "http://h.test/", ""},
        {{"a=" + x(4095)}, "http://h.test/", "a=" + x(4095)},
        {{"a=" + x(4096)}, "http://h.test/", ""},
        {{"  a  =  " + x(4095) + "  "}, "http://h.test/", "a=" + x(4095)},
        // the ignored one leaves its namesake as it was
        {{"a=1", "a=" + x(4096)}, "http://h.test/", "a=1"},
        // Path: 1024 bytes apply, 1025 are ignored and an earlier Path wins, else the default path
        {{"a=1; Path=/" + x(1023)}, "http://h.test/", ""},
        {{"a=1; Path=/" + x(1023)}, "http://h.test/" + x(1023), "a=1"},
        {{"a=1; Path=/" + x(1024)}, "http://h.test/", "a=1"},
        {{"a=1; Path=/d; Path=/" + x(1024)}, "http://h.test/", ""},
        {{"a=1; Path=/d; Path=/" + x(1024)}, "http://h.test/d", "a=1"},
        {{"a=1; Path=   /" + x(1023) + "   "}, "http://h.test/", ""},
        // Domain: a foreign one of 1024 bytes makes the cookie ignored; one of 1025 is ignored itself
        {{"a=1; Domain=" + x(1019) + ".test"}, "http://h.test/", ""},
        {{"a=1; Domain=" + x(1020) + ".test"}, "http://h.test/", "a=1"},
        {{"a=1; Domain=" + x(1020) + ".test"}, "http://x.h.test/", ""},
        // Max-Age and Secure alike; an unknown attribute's size is no reason to drop the cookie
        {{"a=1; Max-Age=" + x(1024, '0')}, "http://h.test/", ""},
        {{"a=1; Max-Age=" + x(1025, '0')}, "http://h.test/", "a=1"},
        {{"a=1; Secure=" + x(1024)}, "http://h.test/", ""},
        {{"a=1; Secure=" + x(1025)}, "http://h.test/", "a=1"},
        {{"a=1; Other=" + x(5000)}, "http://h.test/", "a=1"},
    };
    for (const auto& c : cases) {
        std::string all;
        for (const auto& s : c.set_cookie) {
            all += "[" + s.substr(0, 40) + "... " + std::to_string(s.size()) + " bytes]";
        }
        EXPECT_EQ(sent(c.set_cookie, "http://h.test/", c.to), c.header)
            << all << " to " << c.to.substr(0, 40);
    }
    // A piece of the cookie string is held to the same sizes.
    net::CookieJar jar;
    net::add_session_cookie(jar, "h.test", x(2048, 'n'), x(2049));
    net::add_session_cookie(jar, "h.test", "sid", x(4093));
    EXPECT_EQ(net::cookie_header(jar, at("http://h.test/"), NOW), "sid=" + x(4093));
}

// "c<i>=v<i>"
std::string numbered(int i) {
    return "c" + std::to_string(i) + "=v" + std::to_string(i);
}

// Far more distinct cookies than a call keeps: the store stays at its cap, with the newest ones, and the
// Cookie header carries exactly those.
TEST(CookieStore, ACallKeepsAtMostItsCap) {
    for (int n : {45'000, 60'000}) {
        net::CookieJar jar;
        for (int i = 0; i < n; ++i) {
            net::store_set_cookie(jar, numbered(i), at("http://h.test/"), NOW);
        }
        EXPECT_EQ(net::stored_cookies(jar).size(), net::MAX_CALL_COOKIES) << n;
        std::string expected;
        for (int i = n - static_cast<int>(net::MAX_CALL_COOKIES); i < n; ++i) {
            expected += (expected.empty() ? "" : "; ") + numbered(i);
        }
        std::string header = net::cookie_header(jar, at("http://h.test/"), NOW);
        EXPECT_EQ(header.size(), expected.size()) << n;
        EXPECT_EQ(header, expected) << n;
    }
}

// Past the cap the expired cookies go first, then the ones least recently set or sent.
TEST(CookieStore, EvictionOrder) {
    const std::size_t cap = net::MAX_CALL_COOKIES;
    net::CookieJar jar;
    net::store_set_cookie(jar, "short=1; Max-Age=10", at("http://h.test/"), NOW);
    net::store_set_cookie(jar, "sent=1; Path=/s", at("http://h.test/"), NOW);
    for (std::size_t i = 2; i < cap; ++i) {
        net::store_set_cookie(jar, numbered(static_cast<int>(i)) + "; Path=/o", at("http://h.test/"), NOW);
    }
    ASSERT_EQ(net::stored_cookies(jar).size(), cap);
    const auto has = [&](std::string_view name) {
        auto all = net::stored_cookies(jar);
        return std::any_of(all.begin(), all.end(),
                           [&](const net::StoredCookie& c) { return c.name == name; });
    };
    // Ten seconds on, "short" has expired: it goes, though older ones are there.
    net::store_set_cookie(jar, "new1=1", at("http://h.test/"), NOW + seconds(10));
    EXPECT_FALSE(has("short"));
    EXPECT_TRUE(has("c2"));
    // "sent" goes out with a request (the others, on another path, do not), so "c2" is now the least
    // recently used.
    EXPECT_EQ(net::cookie_header(jar, at("http://h.test/s"), NOW + seconds(10)).substr(0, 7), "sent=1;");
    net::store_set_cookie(jar, "new2=1", at("http://h.test/"), NOW + seconds(10));
    EXPECT_TRUE(has("sent"));
    EXPECT_FALSE(has("c2"));
    EXPECT_TRUE(has("c3"));
    // Replacing a cookie neither grows the store nor evicts another.
    net::store_set_cookie(jar, "c3=again; Path=/o", at("http://h.test/"), NOW + seconds(10));
    EXPECT_EQ(net::stored_cookies(jar).size(), cap);
    EXPECT_TRUE(has("c4"));
}

TEST(CookieStore, CookieDates) {
    struct Case {
        std::string text;
        std::optional<net::CookieTime> time;
    };
    const auto t = [](int y, unsigned m, unsigned d, int hh, int mm, int ss) {
        return std::optional<net::CookieTime>(sys_days(year(y) / m / d) + hours(hh) + minutes(mm) +
                                              seconds(ss));
    };
    const Case cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", t(2015, 10, 21, 7, 28, 0)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", t(1994, 11, 6, 8, 49, 37)},
        {"Sun Nov  6 08:49:37 1994", t(1994, 11, 6, 8, 49, 37)},
        {"6 nov 69 8:9:7", t(2069, 11, 6, 8, 9, 7)},
        {"Thu, 01 Jan 1970 00:00:00 GMT", t(1970, 1, 1, 0, 0, 0)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", t(9999, 12, 31, 23, 59, 59)},
        {"Wed, 31 Feb 2015 07:28:00 GMT", std::nullopt},
        {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
        {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
        {"Wed, 21 Oct 2015 GMT", std::nullopt},
        {"21 Oct 2015", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::parse_cookie_date(c.text), c.time) << c.text;
    }
}

}  // namespace
