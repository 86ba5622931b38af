// application/x-www-form-urlencoded bodies, by the WHATWG URL Standard's serializer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view FORM_CONTENT_TYPE = "application/x-www-form-urlencoded";

// One key or value: ASCII letters, digits and "*-._" stay, a blank becomes "+", every other byte "%XX".
std::string form_urlencode_component(std::string_view text);

// The pairs in the order given, key=value joined by "&".
std::string form_urlencode(const FormPairs& pairs);

}  // namespace net
