// The URL parser on any text, alone and against a base. Besides not crashing: a serialised address holds
// only visible ASCII (nothing the HTTP client would have to encode again), and parsing it again gives the
// very same address. The host setting check agrees with the addresses made from it.
#include "fuzz_check.hpp"

#include <net/url.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace {

void check_serialised(const net::Url& url) {
    std::string href = net::url_href(url);
    for (char c : href) {
        fuzz::check(c > 0x20 && c < 0x7F, "a serialised address holds a byte to encode");
    }
    fuzz::check(url.scheme == "http" || url.scheme == "https", "another scheme");
    fuzz::check(!url.host.empty(), "an address without a host");
    auto again = net::parse_url(href);
    fuzz::check(again.has_value(), "a serialised address does not parse");
    fuzz::check(net::url_href(*again) == href, "parsing the serialised address changes it");
    fuzz::check(*again == url, "parsing the serialised address gives other components");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::string base_text = in.ConsumeRandomLengthString(256);
    std::string input = in.ConsumeRemainingBytesAsString();

    if (auto alone = net::parse_url(input)) {
        check_serialised(*alone);
    }
    if (auto base = net::parse_url(base_text)) {
        check_serialised(*base);
        if (auto relative = net::parse_url(input, &*base)) {
            check_serialised(*relative);
        }
    }
    if (net::parse_host_and_port(base_text)) {
        auto address = net::address_on_host(base_text, "https", "/");
        fuzz::check(address.has_value(), "a valid host setting gives no address");
    }
    return 0;
}
