// The check of a host setting and the addresses made from it.
#include <net/client.hpp>
#include <net/url.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Lowercases the host and reads the port as decimal, accepting leading zeros and 0. IPv4 forms
// such as the hex and shortened 0x7f.1 become a dotted quad, bracketed IPv6 is compressed, and a
// non-ASCII label becomes punycode.
TEST(HostSetting, AHostWithAnOptionalPortAndNothingElse) {
    struct Case {
        std::string setting;
        std::string host;
        std::optional<std::uint16_t> port;
    };
    const Case good[] = {
        {"platform.test", "platform.test", std::nullopt},
        {"Platform.TEST:8443", "platform.test", 8443},
        {"127.0.0.9", "127.0.0.9", std::nullopt},
        {"127.0.0.9:080", "127.0.0.9", 80},
        {"127.0.0.9:0", "127.0.0.9", 0},
        {"0x7f.1", "127.0.0.1", std::nullopt},
        {"[::1]:443", "[::1]", 443},
        {"[0:0::1]", "[::1]", std::nullopt},
        {"b\xC3\xBC"
         "cher.test",
         "xn--bcher-kva.test", std::nullopt},
    };
    for (const auto& c : good) {
        auto r = net::parse_host_and_port(c.setting);
        ASSERT_TRUE(r) << c.setting;
        EXPECT_EQ(r->host, c.host) << c.setting;
        EXPECT_EQ(r->port, c.port) << c.setting;
    }
    const std::string bad[] = {
        "",           "host/evil?x=", "user:pw@host", "host#frag", "host?x", "host\\x",    " host",
        "host ",      "ho st",        "host\t",       "host\n",    "host:",  "host:65536", "host:8a",
        "host:-1",    "[::1",         "[::1]x",       "[::1]:",    "::1",    "a:b:c",      "http://host",
        "ex%2Fample", "[v1.x]",       "a..1",         "256.0.0.1", "%",      ":443",       "[]",
    };
    for (const auto& s : bad) {
        EXPECT_FALSE(net::parse_host_and_port(s)) << s;
        // A refused setting also makes address_on_host fail, and the error carries the generic
        // "builder error" text, not a parse message.
        auto address = net::address_on_host(s, "https", "/user/ajax_login");
        ASSERT_FALSE(address) << s;
        EXPECT_EQ(address.error().text(), "builder error") << s;
    }
}

TEST(HostSetting, AddressesMadeFromIt) {
    struct Case {
        std::string setting, scheme, rest, address;
    };
    // A port equal to the scheme's default is dropped: 80 disappears from the http address but
    // stays in the https one.
    const Case cases[] = {
        {"platform.test", "https", "/user/ajax_login", "https://platform.test/user/ajax_login"},
        {"platform.test:80", "http", "/admin/dashboard", "http://platform.test/admin/dashboard"},
        {"platform.test:80", "https", "/x", "https://platform.test:80/x"},
        {"[::1]:8443", "https", "/x", "https://[::1]:8443/x"},
        // What follows the host is parsed with it: a query keeps "/", "?" and "\", loses a trailing blank,
        // tabs and line breaks, and percent-encodes an inner blank and every byte beyond ASCII.
        {"platform.test", "http", "/admin/evrk/n2nip?n2nip=&cinemacode=3501 \t\n",
         "http://platform.test/admin/evrk/n2nip?n2nip=&cinemacode=3501"},
        {"platform.test", "http", "/q?c=35\t01\n0001", "http://platform.test/q?c=35010001"},
        {"platform.test", "http", "/q?c=a b/c?d\\e", "http://platform.test/q?c=a%20b/c?d\\e"},
        {"platform.test", "https", "/q?token=\xE5\xBD\xB1 '\"<>",
         "https://platform.test/q?token=%E5%BD%B1%20%27%22%3C%3E"},
    };
    for (const auto& c : cases) {
        auto r = net::address_on_host(c.setting, c.scheme, c.rest);
        ASSERT_TRUE(r) << c.rest;
        EXPECT_EQ(*r, c.address);
        // The client takes it unchanged.
        EXPECT_EQ(net::check_address(*r), *r);
    }
}

// check_address trims surrounding blanks, percent-encodes inner blanks and non-ASCII bytes, turns
// backslashes into slashes and resolves dot segments. It refuses a javascript: address, a relative
// reference, a lone fragment, empty text and an address with no host.
TEST(Addresses, TheClientsCheck) {
    struct Case {
        std::string text;
        std::optional<std::string> address;  // nullopt: builder error
    };
    const Case cases[] = {
        {"  http://platform.test/admin/evrk/edit?id=101\n ", "http://platform.test/admin/evrk/edit?id=101"},
        {"http://platform.test/a b?x=y z", "http://platform.test/a%20b?x=y%20z"},
        {"http://platform.test/e?n=\xE5\xBD\xB1\xE5\x9F\x8E", "http://platform.test/e?n=%E5%BD%B1%E5%9F%8E"},
        {"http:\\\\platform.test\\a\\b", "http://platform.test/a/b"},
        {"http://platform.test/a/../b/./c", "http://platform.test/b/c"},
        {"javascript:alert(1)", std::nullopt},
        {"/admin/evrk/edit?id=1", std::nullopt},
        {"#top", std::nullopt},
        {"", std::nullopt},
        {"http://", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = net::check_address(c.text);
        // Success and failure are compared as one optional, so a wrongly accepted text shows the
        // address it produced.
        EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.address) << c.text;
        if (!r) {
            // Every refusal in this table is reported at the builder stage.
            EXPECT_EQ(r.error().stage, net::Stage::builder);
        }
    }
}

}  // namespace
