// Small text helpers of the simulator: form and query decoding, HTML escaping, hex, GBK, random tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte; a pair without "=" has an empty value.
Pairs parse_form(std::string_view text);
std::optional<std::string> first_value(const Pairs& pairs, std::string_view key);
std::vector<std::string> all_values(const Pairs& pairs, std::string_view key);

// Cookie header pieces "a=1; b=2" as (name, value); pieces without "=" are skipped.
Pairs parse_cookie_header(std::string_view header);

std::string html_escape(std::string_view text);

// Upper or lower case hex, two digits a byte; nullopt when malformed.
std::optional<std::string> from_hex(std::string_view hex);

// UTF-8 to GBK; characters GBK lacks become "?".
std::string utf8_to_gbk(std::string_view utf8);

// Lower-case hex of `bytes` random bytes from the system's generator.
std::string random_hex(std::size_t bytes);

}  // namespace sim
