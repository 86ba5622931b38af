// Trimming by the Unicode White_Space property: the rule the platform's labels and cookie texts are
// compared by.
#pragma once

#include <string_view>

namespace base {

// The text without the characters of the Unicode White_Space property at both ends. Bytes that are not
// well-formed UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace base
