/*
 * Checks base::charset. encoding_for_label turns a label into an encoding name after trimming
 * ASCII white space and ignoring case. decode_utf8_lossy replaces ill-formed bytes with U+FFFD.
 * decode_by_label lets a byte-order mark choose the encoding first, then the label, then UTF-8 for
 * unknown labels. decode takes an encoding name directly.
 */
#include <base/charset.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::literals;
using base::charset::decode;
using base::charset::decode_by_label;
using base::charset::decode_utf8_lossy;
using base::charset::encoding_for_label;

TEST(CharsetLabels, TableOfLabels) {
    struct Case {
        std::string_view label;
        std::optional<std::string_view> encoding;
    };
    // Many labels share one encoding: latin1, ISO-8859-1 and us-ascii all give windows-1252, and a
    // bare utf-16 means little-endian. Some labels map to the replacement encoding. Labels with
    // inner spaces, unknown names and the empty label give nullopt.
    const Case cases[] = {
        {"utf-8", "UTF-8"},
        {"UTF8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"x-unicode20utf8", "UTF-8"},
        {" GBK ", "GBK"},
        {"\t\n\f\rgb2312 ", "GBK"},
        {"x-gbk", "GBK"},
        {"gb18030", "gb18030"},
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"iso-8859-11", "windows-874"},
        {"iso-8859-8-i", "ISO-8859-8-I"},
        {"iso-8859-16", "ISO-8859-16"},
        {"sjis", "Shift_JIS"},
        {"windows-31j", "Shift_JIS"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"big5-hkscs", "Big5"},
        {"koi8-ru", "KOI8-U"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"iso-2022-kr", "replacement"},
        {"hz-gb-2312", "replacement"},
        {"utf-16", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"x-user-defined", "x-user-defined"},
        {"", std::nullopt},
        {"utf-7", std::nullopt},
        {"utf 8", std::nullopt},
        {"gbk2", std::nullopt},
        {"\xC2\xA0gbk", std::nullopt},  // only ASCII white space is trimmed
        {"utf-32", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoding_for_label(c.label), c.encoding) << "label '" << c.label << "'";
    }
}

TEST(CharsetUtf8, MaximalSubpartsBecomeOneReplacementEach) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // U+FFFD in UTF-8; its size is checked after the loop.
    const std::string_view R = "\xEF\xBF\xBD";
    // Bytes that begin a valid sequence but stop early become one U+FFFD together. A byte that can
    // neither begin nor continue the sequence in progress becomes a replacement of its own, which
    // is why the surrogate and out-of-range cases give one replacement per byte.
    const Case cases[] = {
        {"abc", "abc"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // BOM stays as U+FEFF
        {"\xE4\xB8", "\xEF\xBF\xBD"},        // truncated 3-byte sequence: one U+FFFD
        {"\xE4\xB8"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead and a lone continuation
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: lead fails on its 2nd byte
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
    }
    // An embedded NUL is valid UTF-8 and is kept; the string is built with length 3 so it is not
    // cut short at the NUL.
    EXPECT_EQ(decode_utf8_lossy(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(R.size(), 3u);
}

TEST(CharsetDecode, ByLabelAndBom) {
    struct Case {
        std::string_view label;
        std::string_view bytes;
        std::string_view text;
    };
    // A BOM is checked before the label, even for the replacement encoding. UTF-16 turns an odd
    // last byte and an unpaired surrogate each into one U+FFFD. The replacement encoding gives one
    // U+FFFD for any non-empty input and nothing for empty input, and the gbk label also decodes
    // the four-byte gb18030 form.
    const Case cases[] = {
        {"gbk", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
        {"gbk", "\x80", "\xE2\x82\xAC"},                          // GBK's 0x80 is the euro sign
        {"gb18030",
         "a\x80"
         "b",
         "a\xE2\x82\xAC"
         "b"},
        {"gbk", "\x81\x80", "\xE4\xBA\x90"},      // 0x80 as a trail byte is not a euro
        {"gbk", "\x81\x30\x81\x30", "\xC2\x80"},  // four-byte gb18030 form
        {"gbk", "\xFF", "\xEF\xBF\xBD"},
        {"windows-1252", "\x80\x81\xE9", "\xE2\x82\xAC\xC2\x81\xC3\xA9"},
        {"latin1", "\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D"},
        {"iso-8859-16", "\xA4\xDE", "\xE2\x82\xAC\xC8\x9A"},
        {"iso-8859-2", "\xB1", "\xC4\x85"},
        {"koi8-r", "\xC1", "\xD0\xB0"},
        {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
        {"big5", "\xA4\x40", "\xE4\xB8\x80"},
        {"euc-jp", "\xA4\xA2", "\xE3\x81\x82"},
        {"iso-2022-jp", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
        {"utf-16le", "a\0"sv, "a"},
        {"utf-16be", "\0a"sv, "a"},
        {"utf-16le", "a\0b"sv, "a\xEF\xBF\xBD"},  // odd byte at the end
        {"utf-16le", "\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},
        {"utf-16le",
         "\x3D\xD8"
         "a\0"sv,
         "\xEF\xBF\xBD"
         "a"},  // unpaired lead surrogate
        {"utf-16le", "\x00\xDE"sv, "\xEF\xBF\xBD"},
        {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"replacement", "anything", "\xEF\xBF\xBD"},
        {"replacement", "", ""},
        {"no-such-label", "\xC3\xA9\xFF", "\xC3\xA9\xEF\xBF\xBD"},  // unknown label: UTF-8
        // A BOM wins over the label and is removed.
        {"gbk", "\xEF\xBB\xBF\xE4\xBD\xA0", "\xE4\xBD\xA0"},
        {"windows-1252",
         "\xFF\xFE"
         "a\0"sv,
         "a"},
        {"utf-8", "\xFE\xFF\0a"sv, "a"},
        {"replacement", "\xEF\xBB\xBFok", "ok"},
    };
    for (const auto& c : cases) {
        // The label is printed on failure, since the bytes alone do not show which decoder ran.
        EXPECT_EQ(decode_by_label(c.bytes, c.label), c.text) << "label " << c.label;
    }
}

TEST(CharsetDecode, SingleByteUnmappedBecomesReplacementNotSubstitute) {
    // 0xA5 is unassigned in ISO-8859-3; ICU's own substitute there would be U+001A.
    std::string text = decode("\xA5", "ISO-8859-3");
    // decode takes an encoding name rather than a label, and an unmapped byte still becomes
    // U+FFFD.
    EXPECT_EQ(text, "\xEF\xBF\xBD");
}

}  // namespace
