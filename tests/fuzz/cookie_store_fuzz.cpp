// The client's cookie store fed Set-Cookie values, one a line (a line starting with "2" comes from the
// second host). Besides not crashing: nothing stored that a header cannot carry, no two cookies of one
// name, domain and path, storing every line again changes nothing, a foreign host gets no cookie and
// plain http no Secure one.
#include "fuzz_check.hpp"

#include <net/client.hpp>
#include <net/cookies.hpp>

#include <set>
#include <string>
#include <tuple>

namespace {

const net::CookieTime NOW = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1);

void store_all(net::CookieJar& jar, std::string_view text) {
    const net::CookieUrl first = net::cookie_url("http://h.test/d/p");
    const net::CookieUrl second = net::cookie_url("https://x.h.test/");
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.starts_with('2')) {
            net::store_set_cookie(jar, line.substr(1), second, NOW);
        } else {
            net::store_set_cookie(jar, line, first, NOW);
        }
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    net::CookieJar jar;
    store_all(jar, text);
    auto stored = net::stored_cookies(jar);
    std::set<std::tuple<std::string, std::string, std::string>> keys;
    for (const auto& c : stored) {
        fuzz::check(!c.name.empty(), "cookie without a name");
        fuzz::check(c.path.starts_with('/'), "path not starting with /");
        for (std::string_view s : {std::string_view(c.name), std::string_view(c.value)}) {
            fuzz::check(s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                        "stored a cookie no header can carry");
        }
        fuzz::check(keys.emplace(c.name, c.domain, c.path).second,
                    "two cookies of one name, domain and path");
    }
    store_all(jar, text);
    fuzz::check(net::stored_cookies(jar).size() == stored.size(), "storing again changed the store");

    fuzz::check(net::cookie_header(jar, net::cookie_url("http://other.example/"), NOW).empty(),
                "a cookie went to a foreign host");
    net::CookieJar plain;  // the same cookies less the Secure ones
    for (const auto& c : net::stored_cookies(jar)) {
        if (!c.secure) {
            plain.cookies.push_back(c);
        }
    }
    for (std::string_view url : {"http://h.test/d/p", "http://x.h.test/", "http://h.test/"}) {
        std::string header = net::cookie_header(jar, net::cookie_url(url), NOW);
        fuzz::check(header.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                    "header holds a line break");
        fuzz::check(header == net::cookie_header(plain, net::cookie_url(url), NOW),
                    "a Secure cookie went over plain http");
    }
    return 0;
}
