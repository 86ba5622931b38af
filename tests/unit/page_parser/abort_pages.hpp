// Pages that make Debian 12's gumbo 0.10.1 fail an assertion (abort) where the depth scan in front of it
// does not model them exactly. Whatever the scan does with them, no program may end on them: the answer
// is the standard's or the stage's error text.
#pragma once

#include <array>
#include <string_view>

namespace abort_pages {

inline constexpr std::array<std::string_view, 11> PAGES = {
    "<table><svg><font x><td><desc><select></table>",
    "<table><math><annotation-xml><td><mi><select></table>",
    "<table><math><annotation-xml><select><mi><select></table>",
    "<table><math><mi><mglyph><td><mi><select></table>",
    "<table><math><mi><malignmark><td><mi><select></table>",
    "<table><select><style></select><svg><td><desc><select></table>",
    "<table><select><title></select><svg><td><desc><select></table>",
    "<table><select><xmp></select><svg><td><desc><select></table>",
    "<table><select><plaintext></select><svg><td><desc><select></table>",
    "<table><e><svg></t><![CDATA[><svg><td><desc><select></table>",
    "<table><svg><desc><![CDATA[>]]>a",
};

// The text a failed parse of one of them gives after the stage's prefix.
inline constexpr std::string_view ABORTED = "page parse failed: ended by SIGABRT";

}  // namespace abort_pages
