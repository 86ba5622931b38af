#include <net/client.hpp>
#include <net/cookies.hpp>

#include <gtest/gtest.h>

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
