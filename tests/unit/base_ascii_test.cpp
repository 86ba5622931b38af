// The shared ASCII helpers: bytes beyond ASCII are never folded, trimmed or decoded as digits.
#include <base/ascii.hpp>

#include <gtest/gtest.h>

namespace {

TEST(Ascii, CaseFoldingTouchesAsciiLettersOnly) {
    EXPECT_EQ(base::to_ascii_lower("Content-TYPE: Ä\xC3\x84"), "content-type: Ä\xC3\x84");
    EXPECT_TRUE(base::iequals_ascii("Set-Cookie", "set-cookie"));
    EXPECT_FALSE(base::iequals_ascii("Set-Cookie", "set-cookie "));
    // 0xC4 and 0xE4 differ by the ASCII case bit but are no letters.
    EXPECT_FALSE(base::iequals_ascii("\xC4", "\xE4"));
    EXPECT_FALSE(base::iequals_ascii("@", "`"));
}

TEST(Ascii, TrimTakesOnlyTheNamedSpace) {
    struct Case {
        std::string_view text;
        std::string_view space;
        std::string_view trimmed;
    } cases[] = {
        {"  a b \t", base::SPACE_AND_TAB, "a b"},
        {"\r\n a \r\n", base::SPACE_AND_TAB, "\r\n a \r\n"},
        {"\r\n a \r\n", base::SPACE_TAB_CR_LF, "a"},
        {"\f a \f", base::SPACE_TAB_CR_LF, "\f a \f"},
        {"\f a \f", base::ASCII_WHITESPACE, "a"},
        {" \t ", base::SPACE_AND_TAB, ""},
        {"", base::ASCII_WHITESPACE, ""},
        {"\xC2\xA0x\xC2\xA0", base::ASCII_WHITESPACE, "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::trim_ascii(c.text, c.space), c.trimmed) << c.text;
    }
}

TEST(Ascii, ByteClassesOfCodePointsAndBytes) {
    EXPECT_TRUE(base::is_ascii_space('\f'));
    EXPECT_FALSE(base::is_ascii_space('\v'));
    EXPECT_FALSE(base::is_ascii_space(U'\u00A0'));
    EXPECT_FALSE(base::is_ascii_space(0x120));  // not 0x20 plus a high bit
    EXPECT_FALSE(base::is_ascii_alpha(static_cast<char>(0xC1)));
    EXPECT_FALSE(base::is_ascii_digit(U'\uFF11'));  // fullwidth one
    EXPECT_EQ(base::hex_digit_value('0'), 0);
    EXPECT_EQ(base::hex_digit_value('f'), 15);
    EXPECT_EQ(base::hex_digit_value('F'), 15);
    EXPECT_EQ(base::hex_digit_value('g'), -1);
    EXPECT_EQ(base::hex_digit_value('G'), -1);
    EXPECT_EQ(base::hex_digit_value(static_cast<char>(0xE6)), -1);  // 'F' plus a high bit
}

TEST(Ascii, PercentDecodingLeavesMalformedEscapesAlone) {
    struct Case {
        std::string_view text;
        std::string_view decoded;
    } cases[] = {
        {"a%20b", "a b"},
        {"%e4%BD%A0", "\xE4\xBD\xA0"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"100%", "100%"},
        {"%%41", "%A"},
        {"+", "+"},
        {"%00", std::string_view("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::percent_decode(c.text), c.decoded) << c.text;
    }
}

}  // namespace
