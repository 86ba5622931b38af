// The URL parser against the web-platform-tests vectors (tests/fixtures/url): every urltestdata.json vector
// whose input, or whose base for a relative input, is http or https, every toascii.json vector, and the UTF-8
// outputs of percent-encoding.json.
#include <net/url.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;

json load(const std::string& name) {
    std::ifstream in(std::string(URL_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// The scheme an input names, as the parser reads it: after trimming C0 controls and blanks and removing tabs
// and line breaks; "" when it names none.
std::string scheme_of(const std::string& input) {
    std::string s;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            s += c;
        }
    }
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) {
        ++i;
    }
    std::string scheme;
    for (; i < s.size(); ++i) {
        char c = s[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == ':') {
            return scheme;
        }
        if (!alpha && (scheme.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return "";
        }
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return "";
}

bool http_like(const std::string& scheme) {
    return scheme == "http" || scheme == "https";
}

// Vectors this parser is known to answer differently, by input, with the reason. Each still runs, must
// still differ (so a fixed one is noticed) and is counted apart. The system's ICU 72 carries the UTS #46
// mapping table of Unicode 15.0; these toascii.json vectors follow the table of Unicode 15.1 and later.
const std::map<std::string, std::string> KNOWN_DIFFERENT = {
    {"look\u180Eout.net", "U+180E is disallowed in Unicode 15.0, ignored since 15.1"},
    {"look\u206Bout.net", "U+206B is disallowed in Unicode 15.0, ignored since 15.1"},
    {"\u04C0.com", "U+04C0 is disallowed in Unicode 15.0, mapped to U+04CF since 15.1"},
    {"\U0002F868.com", "U+2F868 is disallowed in Unicode 15.0, mapped to U+36FC since 15.1"},
    {"\u2183.com", "U+2183 is disallowed in Unicode 15.0, mapped to U+2184 since 15.1"},
    {"\u1E9E.com", "U+1E9E maps to \"ss\" in Unicode 15.0, to U+00DF since 15.1"},
    {"\u1E9E.foo.com", "U+1E9E maps to \"ss\" in Unicode 15.0, to U+00DF since 15.1"},
};

// A vector's verdict with the list above applied; true when it counts as passed.
bool judge(const std::string& input, bool ok, const std::string& detail) {
    if (KNOWN_DIFFERENT.contains(input)) {
        EXPECT_FALSE(ok) << "now passes, drop it from KNOWN_DIFFERENT: " << input;
        return false;
    }
    EXPECT_TRUE(ok) << detail;
    return ok;
}

std::string components(const net::Url& u) {
    return "href=" + net::url_href(u) + " host=" + net::url_host(u) + " hostname=" + u.host +
           " port=" + net::url_port(u) + " pathname=" + net::url_pathname(u) +
           " search=" + net::url_search(u) + " hash=" + net::url_hash(u);
}

TEST(UrlVectors, UrlTestData) {
    json vectors = load("urltestdata.json");
    int selected = 0, passed = 0, failures = 0, known = 0, left_out = 0;
    for (const auto& v : vectors) {
        if (!v.is_object()) {
            continue;
        }
        const std::string input = v["input"];
        const std::string base_text = v["base"].is_string() ? v["base"].get<std::string>() : "";
        const std::string scheme = scheme_of(input);
        if (!(http_like(scheme) ||
              (scheme.empty() && v["base"].is_string() && http_like(scheme_of(base_text))))) {
            ++left_out;
            continue;
        }
        ++selected;
        const bool expect_failure = v.value("failure", false);
        failures += expect_failure;
        // A base of another scheme matters only to an input of that same scheme, never to an http one.
        std::optional<net::Url> base;
        if (v["base"].is_string() && http_like(scheme_of(base_text))) {
            auto b = net::parse_url(base_text);
            ASSERT_TRUE(b) << "base " << base_text;
            base = *b;
        }
        auto r = net::parse_url(input, base ? &*base : nullptr);
        bool ok;
        std::string got = r ? components(*r) : "failure";
        if (expect_failure) {
            ok = !r;
        } else {
            ok = r && net::url_href(*r) == v["href"] && net::url_host(*r) == v["host"] &&
                 r->host == v["hostname"] && net::url_port(*r) == v["port"] &&
                 net::url_pathname(*r) == v["pathname"] && net::url_search(*r) == v["search"] &&
                 net::url_hash(*r) == v["hash"] && net::url_protocol(*r) == v["protocol"] &&
                 (!v.contains("origin") || net::url_origin(*r) == v["origin"]);
        }
        passed += judge(input, ok,
                        "input " + json(input).dump() + " base " + json(base_text).dump() + "\n  want " +
                            (expect_failure ? "failure" : v.value("href", "")) + "\n  got  " + got);
        known += KNOWN_DIFFERENT.contains(input);
    }
    std::printf(
        "urltestdata.json: %d selected (%d failures), %d passed, %d known different, %d of another scheme\n",
        selected, failures, passed, known, left_out);
    EXPECT_EQ(selected, passed + known);
}

TEST(UrlVectors, ToAscii) {
    json vectors = load("toascii.json");
    int run = 0, passed = 0, known = 0;
    for (const auto& v : vectors) {
        if (!v.is_object()) {
            continue;
        }
        ++run;
        const std::string input = v["input"];
        // As the vectors' own harness does: the host of an https address with the path /x.
        auto r = net::parse_url("https://" + input + "/x");
        bool ok;
        if (v["output"].is_null()) {
            ok = !r;
        } else {
            const std::string out = v["output"];
            ok = r && r->host == out && net::url_host(*r) == out && net::url_pathname(*r) == "/x" &&
                 net::url_href(*r) == "https://" + out + "/x";
        }
        passed += judge(input, ok,
                        "input " + json(input).dump() + " want " + v["output"].dump() + " got " +
                            (r ? components(*r) : "failure"));
        known += KNOWN_DIFFERENT.contains(input);
    }
    std::printf("toascii.json: %d run, %d passed, %d known different\n", run, passed, known);
    EXPECT_EQ(run, passed + known);
}

// percent-encoding.json, its UTF-8 outputs (the only encoding this client uses): the query and the fragment.
TEST(UrlVectors, PercentEncodingUtf8) {
    json vectors = load("percent-encoding.json");
    int run = 0;
    for (const auto& v : vectors) {
        if (!v.is_object()) {
            continue;
        }
        ++run;
        const std::string input = v["input"];
        const std::string out = v["output"]["utf-8"];
        auto r = net::parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(r) << json(input).dump();
        EXPECT_EQ(net::url_search(*r), "?" + out) << json(input).dump();
        EXPECT_EQ(net::url_hash(*r), "#" + out) << json(input).dump();
    }
    std::printf("percent-encoding.json: %d run\n", run);
}

}  // namespace
