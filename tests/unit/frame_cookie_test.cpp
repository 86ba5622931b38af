/*
 * Checks the cookie-string, trimming and answer-text helpers of vrk_service with table-driven
 * cases. `jar` parses a Cookie header with `cookies_from_string` under a fixed host, checks that
 * every cookie is filed under that host, and returns sorted name/value pairs so each case compares
 * without regard to order. Other tests check that a port is dropped from the host, that
 * `trim_white_space` trims Unicode white space, and that `read_answer_text` turns any body into
 * lossy UTF-8, or into an error once the body itself failed.
 */
#include <vrk_service/frame.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Name and value of each cookie, sorted: the order of a Cookie header is not fixed.
Pairs jar(std::string_view cookie) {
    Pairs out;
    // EXPECT rather than ASSERT, so a wrong host is reported and the pairs are still collected and
    // compared.
    for (const auto& c : vrk_service::cookies_from_string(cookie, "platform.test")) {
        EXPECT_EQ(c.host, "platform.test");
        out.emplace_back(c.name, c.value);
    }
    // Pairs sort by name, then by value, so each expected table is written in that order, e.g.
    // {"path", "/"} before {"sid", "abc"}.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(CookieString, PiecesBecomeHostOnlyCookies) {
    struct Case {
        std::string cookie;
        Pairs cookies;
    };
    // The table expects the last duplicate to win ("a=1;a=2" gives a=2), pieces with no '=' or an
    // empty name to be dropped, and only the first '=' to split ("a==b=c" gives name a, value
    // "=b=c").
    const Case cases[] = {
        {"sid=abc; path=/; HttpOnly", {{"path", "/"}, {"sid", "abc"}}},
        {"a=1;a=2", {{"a", "2"}}},
        {"sid=abc;", {{"sid", "abc"}}},
        {"", {}},
        {"abc", {}},
        {"=x", {}},
        {"a = b", {{"a", "b"}}},
        // attribute pieces count like any other
        {"PHPSESSID=r4nd; expires=Thu, 01 Jan 2037 00:00:00 GMT; Secure",
         {{"PHPSESSID", "r4nd"}, {"expires", "Thu, 01 Jan 2037 00:00:00 GMT"}}},
        {";;", {}},
        {" ; sid=abc ;; ", {{"sid", "abc"}}},
        {"a=", {{"a", ""}}},
        {"a==b=c", {{"a", "=b=c"}}},
        {" = x; =", {}},
        {"a=1; b=2; a=3", {{"a", "3"}, {"b", "2"}}},
        {"A=1; a=2", {{"A", "1"}, {"a", "2"}}},  // names are case-sensitive
        // Unicode white space is trimmed, other characters are kept
        {"\u3000sid=abc\u00A0", {{"sid", "abc"}}},
        {"sid\u2003=\u205Fabc\u2028", {{"sid", "abc"}}},
        {"\xE2\x80sid=abc", {{"\xE2\x80sid", "abc"}}},
        {"s\u00A0id=a\u3000bc", {{"s\u00A0id", "a\u3000bc"}}},
        // every named piece is kept, whatever its name or value holds
        {"sid=a\tb; ok=1", {{"ok", "1"}, {"sid", "a\tb"}}},
        {"s\tid=ab", {{"s\tid", "ab"}}},
        {"__Host-sid=abc; __Secure-x=1; __host-y=2; sid=abc",
         {{"__Host-sid", "abc"}, {"__Secure-x", "1"}, {"__host-y", "2"}, {"sid", "abc"}}},
        {"a=1; a=b\tc", {{"a", "b\tc"}}},
        {"\tsid=abc\t", {{"sid", "abc"}}},
        {"sid=\x01\x7F~", {{"sid", "\x01\x7F~"}}},
    };
    for (const auto& c : cases) {
        // Streaming the input string names the failing case in the report.
        EXPECT_EQ(jar(c.cookie), c.cookies) << c.cookie;
    }
}

// Cookies do not tell ports apart: a platform host with a port files its cookies under the host alone.
TEST(CookieString, FiledUnderTheHostWithoutItsPort) {
    // Each pair is a host setting and the host its cookies must carry; an IPv6 literal keeps its
    // brackets.
    const std::pair<std::string, std::string> cases[] = {
        {"platform.test", "platform.test"},
        {"platform.test:8443", "platform.test"},
        {"127.0.0.1:8080", "127.0.0.1"},
        {"[::1]:8443", "[::1]"},
    };
    for (const auto& [setting, host] : cases) {
        auto cookies = vrk_service::cookies_from_string("sid=abc", setting);
        // ASSERT stops the case before `cookies[0]` could be read from an empty vector.
        ASSERT_EQ(cookies.size(), 1u) << setting;
        EXPECT_EQ(cookies[0].host, host) << setting;
    }
}

TEST(CookieString, TrimWhiteSpace) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Incomplete byte sequences at either end are left in place, neither trimmed nor replaced.
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\u0085x\u1680", "x"},
        {"\u2000\u200A x y \u202F\u3000", "x y"},
        {"\u200Bx", "\u200Bx"},  // zero width space is not White_Space
        {"\xC2", "\xC2"},
        {"x\xE3\x80", "x\xE3\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vrk_service::trim_white_space(c.text), c.trimmed) << c.text;
    }
}

TEST(ReadAnswerText, LossyUtf8WhateverTheStatusAndCharset) {
    struct Case {
        int status;
        std::string content_type;
        std::string body;
        std::string text;
    };
    // Neither the status nor the declared charset changes the result: invalid bytes become U+FFFD,
    // and a leading BOM stays as U+FEFF text.
    const Case cases[] = {
        {500, "text/plain", "x", "x"},
        {404, "", "", ""},
        {200, "text/html; charset=utf-8",
         "a\xFF"
         "b",
         "a\uFFFDb"},
        {200, "text/html; charset=gbk", "\xC4\xE3", "\uFFFD\uFFFD"},  // 你 in GBK, not converted
        {200, "text/plain", "\xEF\xBB\xBFok", "\uFEFFok"},
    };
    for (const auto& c : cases) {
        net::Response a;
        a.status = c.status;
        // An empty content type stands for no header at all, so that case runs without
        // Content-Type.
        if (!c.content_type.empty()) {
            a.headers.push_back({"Content-Type", c.content_type});
        }
        a.body = c.body;
        auto text = vrk_service::read_answer_text(a);
        ASSERT_TRUE(text) << c.body;
        EXPECT_EQ(*text, c.text) << c.body;
    }
    // Although body bytes are present, the `body_error` alone must turn the result into an error
    // whose text carries the URL.
    net::Response broken;
    broken.status = 200;
    broken.body = "half";
    broken.body_error = net::make_error(net::Stage::body, "https://platform.test/x");
    auto text = vrk_service::read_answer_text(broken);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "request or response body error for url (https://platform.test/x)");
}

}  // namespace
