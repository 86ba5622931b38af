/*
 * Turns bytes in a labelled encoding into UTF-8, using the Encoding Standard's label table. A
 * label is trimmed, lower-cased and binary-searched to an encoding name. decode lets a byte order
 * mark override that name. It then decodes UTF-16 and three single-byte encodings by hand, sends
 * GBK and gb18030 through a wrapper that splits out lone 0x80 bytes, and gives other listed
 * encodings to an ICU converter whose callback writes U+FFFD for each error. Any other name, or an
 * ICU converter that fails, falls back to lossy UTF-8, so decode always returns a string.
 */
#include "base/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>
#include "base/ascii.hpp"

namespace base::charset {

namespace {

// This is one row of the label table. Both views point at string literals, so the table can be
// built at compile time.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// The Encoding Standard's label table, sorted by label for binary search.
constexpr auto LABELS = [] {
    // The array size must equal the number of rows. The rows need not be in order, because the
    // sort below orders them.
    std::array<Label, 228> t{{
        {"866", "IBM866"},
        {"ansi_x3.4-1968", "windows-1252"},
        {"arabic", "ISO-8859-6"},
        {"ascii", "windows-1252"},
        {"asmo-708", "ISO-8859-6"},
        {"big5", "Big5"},
        {"big5-hkscs", "Big5"},
        {"chinese", "GBK"},
        {"cn-big5", "Big5"},
        {"cp1250", "windows-1250"},
        {"cp1251", "windows-1251"},
        {"cp1252", "windows-1252"},
        {"cp1253", "windows-1253"},
        {"cp1254", "windows-1254"},
        {"cp1255", "windows-1255"},
        {"cp1256", "windows-1256"},
        {"cp1257", "windows-1257"},
        {"cp1258", "windows-1258"},
        {"cp819", "windows-1252"},
        {"cp866", "IBM866"},
        {"csbig5", "Big5"},
        {"cseuckr", "EUC-KR"},
        {"cseucpkdfmtjapanese", "EUC-JP"},
        {"csgb2312", "GBK"},
        {"csibm866", "IBM866"},
        {"csiso2022jp", "ISO-2022-JP"},
        {"csiso2022kr", "replacement"},
        {"csiso58gb231280", "GBK"},
        {"csiso88596e", "ISO-8859-6"},
        {"csiso88596i", "ISO-8859-6"},
        {"csiso88598e", "ISO-8859-8"},
        {"csiso88598i", "ISO-8859-8-I"},
        {"csisolatin1", "windows-1252"},
        {"csisolatin2", "ISO-8859-2"},
        {"csisolatin3", "ISO-8859-3"},
        {"csisolatin4", "ISO-8859-4"},
        {"csisolatin5", "windows-1254"},
        {"csisolatin6", "ISO-8859-10"},
        {"csisolatin9", "ISO-8859-15"},
        {"csisolatinarabic", "ISO-8859-6"},
        {"csisolatincyrillic", "ISO-8859-5"},
        {"csisolatingreek", "ISO-8859-7"},
        {"csisolatinhebrew", "ISO-8859-8"},
        {"cskoi8r", "KOI8-R"},
        {"csksc56011987", "EUC-KR"},
        {"csmacintosh", "macintosh"},
        {"csshiftjis", "Shift_JIS"},
        {"csunicode", "UTF-16LE"},
        {"cyrillic", "ISO-8859-5"},
        {"dos-874", "windows-874"},
        {"ecma-114", "ISO-8859-6"},
        {"ecma-118", "ISO-8859-7"},
        {"elot_928", "ISO-8859-7"},
        {"euc-jp", "EUC-JP"},
        {"euc-kr", "EUC-KR"},
        {"gb18030", "gb18030"},
        {"gb2312", "GBK"},
        {"gb_2312", "GBK"},
        {"gb_2312-80", "GBK"},
        {"gbk", "GBK"},
        {"greek", "ISO-8859-7"},
        {"greek8", "ISO-8859-7"},
        {"hebrew", "ISO-8859-8"},
        {"hz-gb-2312", "replacement"},
        {"ibm819", "windows-1252"},
        {"ibm866", "IBM866"},
        {"iso-10646-ucs-2", "UTF-16LE"},
        {"iso-2022-cn", "replacement"},
        {"iso-2022-cn-ext", "replacement"},
        {"iso-2022-jp", "ISO-2022-JP"},
        {"iso-2022-kr", "replacement"},
        {"iso-8859-1", "windows-1252"},
        {"iso-8859-10", "ISO-8859-10"},
        {"iso-8859-11", "windows-874"},
        {"iso-8859-13", "ISO-8859-13"},
        {"iso-8859-14", "ISO-8859-14"},
        {"iso-8859-15", "ISO-8859-15"},
        {"iso-8859-16", "ISO-8859-16"},
        {"iso-8859-2", "ISO-8859-2"},
        {"iso-8859-3", "ISO-8859-3"},
        {"iso-8859-4", "ISO-8859-4"},
        {"iso-8859-5", "ISO-8859-5"},
        {"iso-8859-6", "ISO-8859-6"},
        {"iso-8859-6-e", "ISO-8859-6"},
        {"iso-8859-6-i", "ISO-8859-6"},
        {"iso-8859-7", "ISO-8859-7"},
        {"iso-8859-8", "ISO-8859-8"},
        {"iso-8859-8-e", "ISO-8859-8"},
        {"iso-8859-8-i", "ISO-8859-8-I"},
        {"iso-8859-9", "windows-1254"},
        {"iso-ir-100", "windows-1252"},
        {"iso-ir-101", "ISO-8859-2"},
        {"iso-ir-109", "ISO-8859-3"},
        {"iso-ir-110", "ISO-8859-4"},
        {"iso-ir-126", "ISO-8859-7"},
        {"iso-ir-127", "ISO-8859-6"},
        {"iso-ir-138", "ISO-8859-8"},
        {"iso-ir-144", "ISO-8859-5"},
        {"iso-ir-148", "windows-1254"},
        {"iso-ir-149", "EUC-KR"},
        {"iso-ir-157", "ISO-8859-10"},
        {"iso-ir-58", "GBK"},
        {"iso8859-1", "windows-1252"},
        {"iso8859-10", "ISO-8859-10"},
        {"iso8859-11", "windows-874"},
        {"iso8859-13", "ISO-8859-13"},
        {"iso8859-14", "ISO-8859-14"},
        {"iso8859-15", "ISO-8859-15"},
        {"iso8859-2", "ISO-8859-2"},
        {"iso8859-3", "ISO-8859-3"},
        {"iso8859-4", "ISO-8859-4"},
        {"iso8859-5", "ISO-8859-5"},
        {"iso8859-6", "ISO-8859-6"},
        {"iso8859-7", "ISO-8859-7"},
        {"iso8859-8", "ISO-8859-8"},
        {"iso8859-9", "windows-1254"},
        {"iso88591", "windows-1252"},
        {"iso885910", "ISO-8859-10"},
        {"iso885911", "windows-874"},
        {"iso885913", "ISO-8859-13"},
        {"iso885914", "ISO-8859-14"},
        {"iso885915", "ISO-8859-15"},
        {"iso88592", "ISO-8859-2"},
        {"iso88593", "ISO-8859-3"},
        {"iso88594", "ISO-8859-4"},
        {"iso88595", "ISO-8859-5"},
        {"iso88596", "ISO-8859-6"},
        {"iso88597", "ISO-8859-7"},
        {"iso88598", "ISO-8859-8"},
        {"iso88599", "windows-1254"},
        {"iso_8859-1", "windows-1252"},
        {"iso_8859-15", "ISO-8859-15"},
        {"iso_8859-1:1987", "windows-1252"},
        {"iso_8859-2", "ISO-8859-2"},
        {"iso_8859-2:1987", "ISO-8859-2"},
        {"iso_8859-3", "ISO-8859-3"},
        {"iso_8859-3:1988", "ISO-8859-3"},
        {"iso_8859-4", "ISO-8859-4"},
        {"iso_8859-4:1988", "ISO-8859-4"},
        {"iso_8859-5", "ISO-8859-5"},
        {"iso_8859-5:1988", "ISO-8859-5"},
        {"iso_8859-6", "ISO-8859-6"},
        {"iso_8859-6:1987", "ISO-8859-6"},
        {"iso_8859-7", "ISO-8859-7"},
        {"iso_8859-7:1987", "ISO-8859-7"},
        {"iso_8859-8", "ISO-8859-8"},
        {"iso_8859-8:1988", "ISO-8859-8"},
        {"iso_8859-9", "windows-1254"},
        {"iso_8859-9:1989", "windows-1254"},
        {"koi", "KOI8-R"},
        {"koi8", "KOI8-R"},
        {"koi8-r", "KOI8-R"},
        {"koi8-ru", "KOI8-U"},
        {"koi8-u", "KOI8-U"},
        {"koi8_r", "KOI8-R"},
        {"korean", "EUC-KR"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"ks_c_5601-1989", "EUC-KR"},
        {"ksc5601", "EUC-KR"},
        {"ksc_5601", "EUC-KR"},
        {"l1", "windows-1252"},
        {"l2", "ISO-8859-2"},
        {"l3", "ISO-8859-3"},
        {"l4", "ISO-8859-4"},
        {"l5", "windows-1254"},
        {"l6", "ISO-8859-10"},
        {"l9", "ISO-8859-15"},
        {"latin1", "windows-1252"},
        {"latin2", "ISO-8859-2"},
        {"latin3", "ISO-8859-3"},
        {"latin4", "ISO-8859-4"},
        {"latin5", "windows-1254"},
        {"latin6", "ISO-8859-10"},
        {"logical", "ISO-8859-8-I"},
        {"mac", "macintosh"},
        {"macintosh", "macintosh"},
        {"ms932", "Shift_JIS"},
        {"ms_kanji", "Shift_JIS"},
        {"replacement", "replacement"},
        {"shift-jis", "Shift_JIS"},
        {"shift_jis", "Shift_JIS"},
        {"sjis", "Shift_JIS"},
        {"sun_eu_greek", "ISO-8859-7"},
        {"tis-620", "windows-874"},
        {"ucs-2", "UTF-16LE"},
        {"unicode", "UTF-16LE"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"unicode11utf8", "UTF-8"},
        {"unicode20utf8", "UTF-8"},
        {"unicodefeff", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"us-ascii", "windows-1252"},
        {"utf-16", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
        {"utf-16le", "UTF-16LE"},
        {"utf-8", "UTF-8"},
        {"utf8", "UTF-8"},
        {"visual", "ISO-8859-8"},
        {"windows-1250", "windows-1250"},
        {"windows-1251", "windows-1251"},
        {"windows-1252", "windows-1252"},
        {"windows-1253", "windows-1253"},
        {"windows-1254", "windows-1254"},
        {"windows-1255", "windows-1255"},
        {"windows-1256", "windows-1256"},
        {"windows-1257", "windows-1257"},
        {"windows-1258", "windows-1258"},
        {"windows-31j", "Shift_JIS"},
        {"windows-874", "windows-874"},
        {"windows-949", "EUC-KR"},
        {"x-cp1250", "windows-1250"},
        {"x-cp1251", "windows-1251"},
        {"x-cp1252", "windows-1252"},
        {"x-cp1253", "windows-1253"},
        {"x-cp1254", "windows-1254"},
        {"x-cp1255", "windows-1255"},
        {"x-cp1256", "windows-1256"},
        {"x-cp1257", "windows-1257"},
        {"x-cp1258", "windows-1258"},
        {"x-euc-jp", "EUC-JP"},
        {"x-gbk", "GBK"},
        {"x-mac-cyrillic", "x-mac-cyrillic"},
        {"x-mac-roman", "macintosh"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"x-sjis", "Shift_JIS"},
        {"x-unicode20utf8", "UTF-8"},
        {"x-user-defined", "x-user-defined"},
        {"x-x-big5", "Big5"},
    }};
    // std::sort is usable in constant evaluation, so the table is ordered at compile time. The
    // lower_bound in encoding_for_label depends on this order.
    std::sort(t.begin(), t.end(), [](const Label& a, const Label& b) { return a.label < b.label; });
    return t;
}();

// ICU's converter for each legacy encoding that ICU's data carries with the standard's mapping.
struct IcuName {
    // The encoding name as the label table spells it. decode compares it exactly against the name
    // it is given.
    std::string_view encoding;
    const char* converter;
};
// decode scans these rows linearly. Names with no row here fall through to lossy UTF-8 unless
// decode handles them earlier.
constexpr IcuName ICU_CONVERTERS[] = {
    {"IBM866", "ibm-866_P100-1995"},
    {"ISO-8859-2", "ibm-912_P100-1995"},
    {"ISO-8859-3", "ibm-913_P100-2000"},
    {"ISO-8859-4", "ibm-914_P100-1995"},
    {"ISO-8859-5", "ibm-915_P100-1995"},
    {"ISO-8859-6", "ibm-1089_P100-1995"},
    {"ISO-8859-7", "ibm-9005_X110-2007"},
    {"ISO-8859-8", "ibm-5012_P100-1999"},
    {"ISO-8859-8-I", "ibm-5012_P100-1999"},
    {"ISO-8859-10", "iso-8859_10-1998"},
    {"ISO-8859-13", "ibm-921_P100-1995"},
    {"ISO-8859-14", "iso-8859_14-1998"},
    {"ISO-8859-15", "ibm-923_P100-1998"},
    {"KOI8-R", "ibm-878_P100-1996"},
    {"KOI8-U", "ibm-1168_P100-2002"},
    {"macintosh", "macos-0_2-10.2"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
    {"windows-874", "windows-874-2000"},
    {"windows-1250", "ibm-5346_P100-1998"},
    {"windows-1251", "ibm-5347_P100-1998"},
    {"windows-1253", "ibm-5349_P100-1998"},
    {"windows-1254", "ibm-5350_P100-1998"},
    {"windows-1255", "ibm-9447_P100-2002"},
    {"windows-1256", "ibm-9448_X100-2005"},
    {"windows-1257", "ibm-9449_P100-2002"},
    {"windows-1258", "ibm-5354_P100-1998"},
    // The standard's GBK decoder is its gb18030 decoder.
    {"GBK", "gb18030"},
    {"gb18030", "gb18030"},
    {"Big5", "ibm-1375_P100-2008"},
    {"EUC-JP", "euc-jp-2007"},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949-2000"},
};

// U+FFFD encoded as UTF-8, written in place of each malformed sequence.
constexpr std::string_view REPLACEMENT_CHAR = "\xEF\xBF\xBD";

// Reads two bytes per code unit in the given byte order and joins a lead surrogate with a
// following trail into one code point. Unpaired surrogates and an odd final byte become U+FFFD.
// Example: big-endian D8 3D DE 00 gives lead 0xD83D and trail 0xDE00, and 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    std::optional<char16_t> lead;
    std::size_t i = 0;
    // The condition stops before a trailing odd byte, which leaves i pointing at it for the check
    // after the loop.
    for (; i + 1 < bytes.size(); i += 2) {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            // An unpaired lead surrogate; the unit itself is looked at again below.
            out += REPLACEMENT_CHAR;
            lead.reset();
        }
        // A lead is held until the next unit shows whether it pairs.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // This is a trail surrogate with no lead before it.
            out += REPLACEMENT_CHAR;
        } else {
            append_utf8(out, unit);
        }
    }
    // A lead left at the end and a leftover odd byte share a single U+FFFD when both occur.
    if (lead || i < bytes.size()) {
        out += REPLACEMENT_CHAR;
    }
    return out;
}

// Indexed by byte - 0x80 for bytes 0x80–0x9F. Bytes from 0xA0 up are not looked up here.
constexpr char16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// ISO-8859-16 as far as it differs from ISO-8859-1 (ICU's data here does not carry it).
constexpr std::pair<unsigned char, char16_t> ISO_8859_16_DIFF[] = {
    {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E}, {0xA6, 0x0160},
    {0xA8, 0x0161}, {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A}, {0xAF, 0x017B}, {0xB2, 0x010C},
    {0xB3, 0x0142}, {0xB4, 0x017D}, {0xB5, 0x201D}, {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219},
    {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}, {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106},
    {0xD0, 0x0110}, {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A}, {0xD8, 0x0170}, {0xDD, 0x0118},
    {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144}, {0xF5, 0x0151},
    {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B},
};

// Bytes below 0x80 pass through as ASCII, so map only sees 0x80–0xFF. Every byte yields exactly
// one code point, so this path never produces U+FFFD.
template <class Map>
std::string decode_single_byte(std::string_view bytes, Map map) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        append_utf8(out, b < 0x80 ? b : map(b));
    }
    return out;
}

// Only bytes from 0x80 arrive here, so b - 0x80 stays within 0–31 for bytes below 0xA0. From 0xA0
// up, the code point equals the byte.
char32_t windows_1252(unsigned char b) {
    return b < 0xA0 ? WINDOWS_1252_HIGH[b - 0x80] : b;
}

// Linear search of the 40-entry difference list. A byte that is not listed keeps a code point
// equal to its value.
char32_t iso_8859_16(unsigned char b) {
    for (auto [byte, cp] : ISO_8859_16_DIFF) {
        if (byte == b) {
            return cp;
        }
    }
    return b;
}

// Maps 0x80–0xFF onto the Private Use Area: 0x80 gives U+F780 and 0xFF gives U+F7FF.
char32_t x_user_defined(unsigned char b) {
    return 0xF780 + b - 0x80;
}

// Every malformed or unmapped sequence becomes U+FFFD; ICU's own substitute would give U+001A for some
// single-byte code pages.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
    // Reasons above UCNV_IRREGULAR (reset, close, clone) report no bad input, so nothing is
    // written for them.
    if (reason > UCNV_IRREGULAR) {
        return;
    }
    static constexpr UChar fffd[] = {0xFFFD};
    *err = U_ZERO_ERROR;
    // The error is cleared before writing so conversion carries on. Exactly one U+FFFD is written
    // per reported sequence.
    ucnv_cbToUWriteUChars(args, fffd, 1, 0, err);
}

// Lets unique_ptr close the converter on every return path of decode_icu.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Converts in two steps, bytes to UTF-16 with the named converter and then UTF-16 to UTF-8. It
// returns nullopt if the converter cannot be opened, the callback cannot be installed, or either
// step fails.
std::optional<std::string> decode_icu(std::string_view bytes, const char* converter_name) {
    UErrorCode err = U_ZERO_ERROR;
    Converter cnv(ucnv_open(converter_name, &err));
    if (U_FAILURE(err) || !cnv) {
        return std::nullopt;
    }
    ucnv_setToUCallBack(cnv.get(), to_u_replacement, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) {
        return std::nullopt;
    }
    // The buffer size is a guess of two UTF-16 units per byte plus slack.
    std::vector<UChar> utf16(bytes.size() * 2 + 16);
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    // On overflow, n holds the length that was needed, and the call is repeated once with room for
    // that length plus a terminator.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        utf16.resize(static_cast<std::size_t>(n) + 1);
        err = U_ZERO_ERROR;
        n = ucnv_toUChars(cnv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &err);
    }
    if (U_FAILURE(err)) {
        return std::nullopt;
    }
    // Each UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair takes four bytes for
    // two units, so n * 3 always suffices.
    std::string out(static_cast<std::size_t>(n) * 3, '\0');
    int32_t written = 0;
    err = U_ZERO_ERROR;
    // Unpaired surrogates in the UTF-16 become U+FFFD rather than a failure.
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf16.data(), n, 0xFFFD,
                       nullptr, &err);
    if (U_FAILURE(err)) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// The standard's gb18030 decoder takes a lone 0x80 for U+20AC, where ICU's gb18030 sees an error. Cut the
// input at each such byte that stands where a sequence begins and let ICU decode the pieces between.
std::string decode_gb18030(std::string_view bytes) {
    // Pieces are decoded independently. If ICU fails on a non-empty piece, that whole piece
    // becomes one U+FFFD. An empty piece, such as two adjacent 0x80 bytes or one at the start,
    // adds nothing.
    auto icu = [](std::string_view piece) {
        return decode_icu(piece, "gb18030").value_or(std::string(piece.empty() ? "" : REPLACEMENT_CHAR));
    };
    // Tests the byte at i against a range. Past the end it is false, so a truncated sequence never
    // reads beyond the input.
    auto in = [&](std::size_t i, unsigned lo, unsigned hi) {
        if (i >= bytes.size()) {
            return false;
        }
        auto b = static_cast<unsigned char>(bytes[i]);
        return b >= lo && b <= hi;
    };
    std::string out;
    std::size_t piece = 0;
    std::size_t i = 0;
    // The scan only tracks where sequences begin, so a 0x80 that is the second byte of a two-byte
    // sequence is not taken for a lone one. Nothing is decoded here.
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x80) {
            out += icu(bytes.substr(piece, i - piece));
            // U+20AC encoded as UTF-8, in place of the lone 0x80.
            out += "\xE2\x82\xAC";
            // The next piece starts just after the 0x80.
            piece = ++i;
        } else if (b >= 0x81 && b <= 0xFE) {
            // The four-byte form is lead, 30–39, 81–FE, 30–39. If the later bytes do not fit, only
            // the lead is skipped and the next byte is checked again as a start. Example: 81 30 80
            // steps over 81 and then 30, and cuts at 80 as a lone byte.
            if (in(i + 1, 0x30, 0x39)) {
                i += in(i + 2, 0x81, 0xFE) && in(i + 3, 0x30, 0x39) ? 4 : 1;
            } else if (in(i + 1, 0x40, 0x7E) || in(i + 1, 0x80, 0xFE)) {
                i += 2;
            } else {
                i += 1;
            }
        } else {
            ++i;
        }
    }
    // Decodes the tail after the last cut, or the whole input if no 0x80 was cut.
    out += icu(bytes.substr(piece));
    return out;
}

}  // namespace

// Writes cp as one to four bytes, chosen by its range. For example, U+20AC is below 0x10000, so it
// takes three bytes: E2 82 AC. Callers must pass a Unicode scalar value, because no range check is
// made.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
    // For example, "UTF8" becomes "utf8", which finds the row for "UTF-8". An unknown label gives
    // nullopt rather than a default.
    std::string lower = to_ascii_lower(trim_ascii(label));
    // lower_bound finds the first row not less than the key. It can land on a neighbouring label,
    // so the exact-match check that follows is needed.
    auto it = std::lower_bound(LABELS.begin(), LABELS.end(), lower,
                               [](const Label& l, const std::string& key) { return l.label < key; });
    if (it == LABELS.end() || it->label != lower) {
        return std::nullopt;
    }
    return it->encoding;
}

// The returned length is the number of bytes decode strips. The UTF-8 mark is three bytes and each
// UTF-16 mark is two, and none is a prefix of another.
std::optional<Bom> sniff_bom(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return Bom{"UTF-8", 3};
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return Bom{"UTF-16BE", 2};
    }
    if (bytes.starts_with("\xFF\xFE")) {
        return Bom{"UTF-16LE", 2};
    }
    return std::nullopt;
}

namespace {

// length is how far the caller advances. well_formed decides whether those bytes are copied or
// replaced by one U+FFFD.
struct Utf8Sequence {
    std::size_t length;  // at least 1
    bool well_formed;
};

// The UTF-8 sequence that starts at `i`: its bytes when it is well-formed, else its maximal subpart (the
// lead and every continuation byte that still fits), which reads as one U+FFFD.
Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char b = at(i);
    if (b < 0x80) {
        return {1, true};
    }
    std::size_t need = 0;
    // This is the allowed range for the first continuation byte. Leads E0, ED, F0 and F4 narrow it
    // to rule out overlong forms, surrogates and code points above U+10FFFF.
    unsigned lower = 0x80, upper = 0xBF;
    // C0, C1, F5–FF and stray continuation bytes 80–BF can never start a sequence, so each is a
    // one-byte error.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        lower = b == 0xE0 ? 0xA0 : 0x80;
        upper = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    // The loop stops at the first byte out of range without consuming it, so that byte starts the
    // next sequence. Example: E2 82 41 gives length 2, not well formed, and 41 is then read as
    // 'A'.
    while (seen < need && j < bytes.size()) {
        unsigned char c = at(j);
        if (c < lower || c > upper) {
            break;
        }
        // After the first continuation byte, any byte in 80–BF is accepted.
        lower = 0x80;
        upper = 0xBF;
        ++j;
        ++seen;
    }
    return {j - i, seen == need};
}

}  // namespace

// Empty input is well formed.
bool is_well_formed_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        Utf8Sequence s = utf8_sequence_at(bytes, i);
        if (!s.well_formed) {
            return false;
        }
        i += s.length;
    }
    return true;
}

// Well-formed sequences are copied byte for byte, and each maximal subpart becomes one U+FFFD.
// Example: F0 9F 41 gives U+FFFD followed by 'A'.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Utf8Sequence s = utf8_sequence_at(bytes, i);
        if (s.well_formed) {
            out.append(bytes.substr(i, s.length));
        } else {
            out += REPLACEMENT_CHAR;
        }
        i += s.length;
    }
    return out;
}

// A BOM takes precedence over the given encoding and is stripped from the bytes. Otherwise the
// name must match a spelling from the label table's right column exactly.
std::string decode(std::string_view bytes, std::string_view encoding) {
    if (auto bom = sniff_bom(bytes)) {
        encoding = bom->encoding;
        bytes.remove_prefix(bom->length);
    }
    if (encoding == "UTF-16LE" || encoding == "UTF-16BE") {
        return decode_utf16(bytes, encoding == "UTF-16BE");
    }
    // The label table also maps ISO-8859-1 and ASCII labels to this encoding.
    if (encoding == "windows-1252") {
        return decode_single_byte(bytes, windows_1252);
    }
    if (encoding == "ISO-8859-16") {
        return decode_single_byte(bytes, iso_8859_16);
    }
    if (encoding == "x-user-defined") {
        return decode_single_byte(bytes, x_user_defined);
    }
    // Even a long input gives just one U+FFFD.
    if (encoding == "replacement") {
        // The whole input is one error.
        return bytes.empty() ? std::string() : std::string(REPLACEMENT_CHAR);
    }
    // This is checked before the converter scan so that lone 0x80 bytes get the euro sign.
    if (encoding == "GBK" || encoding == "gb18030") {
        return decode_gb18030(bytes);
    }
    // If a matching converter fails to open or convert, the break skips to the lossy UTF-8
    // fallback rather than reporting an error.
    for (const auto& [name, converter] : ICU_CONVERTERS) {
        if (name == encoding) {
            if (auto text = decode_icu(bytes, converter)) {
                return *std::move(text);
            }
            break;
        }
    }
    // Reached for UTF-8 itself and for any name that no branch above handles.
    return decode_utf8_lossy(bytes);
}

std::string decode_by_label(std::string_view bytes, std::string_view label) {
    // An unknown label decodes as UTF-8. A BOM can still switch the encoding inside decode.
    return decode(bytes, encoding_for_label(label).value_or("UTF-8"));
}

}  // namespace base::charset
