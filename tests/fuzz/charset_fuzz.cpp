// Text decoding by label or by encoding name on any bytes. Besides not crashing: the text is well-formed
// UTF-8, well-formed UTF-8 input comes out unchanged, and a single-byte encoding gives one character per
// byte (a malformed byte included, as U+FFFD).
#include "fuzz_check.hpp"

#include <base/charset.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace {

// The encoding names that decoding by label may return; in encoding mode the selector byte picks
// one by index modulo 40.
constexpr std::array<std::string_view, 40> ENCODINGS = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",     "ISO-8859-4",     "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",   "ISO-8859-10",    "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",         "KOI8-U",         "macintosh",
    "windows-874",  "windows-1250", "windows-1251", "windows-1252",   "windows-1253",   "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258",   "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",    "Shift_JIS",      "EUC-KR",
    "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};

// Treats an encoding as single-byte unless it is listed as multi-byte, is EUC-KR or replacement,
// or starts with "UTF-16"; e.g. KOI8-R and x-user-defined count as single-byte, UTF-16LE does not.
bool single_byte(std::string_view encoding) {
    constexpr std::array<std::string_view, 7> multi = {"UTF-8",  "GBK",       "gb18030",    "Big5",
                                                       "EUC-JP", "Shift_JIS", "ISO-2022-JP"};
    return std::find(multi.begin(), multi.end(), encoding) == multi.end() && encoding != "EUC-KR" &&
           encoding != "replacement" && !encoding.starts_with("UTF-16");
}

// Counts every byte that is not a continuation byte (10xxxxxx), so the two-byte sequence 0xC3 0xA9
// counts as one character.
std::size_t characters(std::string_view utf8) {
    return std::count_if(utf8.begin(), utf8.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

void check_decoding(std::string_view bytes, std::string_view encoding) {
    std::string text = base::charset::decode(bytes, encoding);
    fuzz::check(fuzz::well_formed_utf8(text), "decoded text is not UTF-8");
    // A byte order mark can override the requested encoding, so the encoding-specific checks below
    // would not hold.
    if (base::charset::sniff_bom(bytes)) {
        return;
    }
    // Decoding is expected to return the input unchanged only when the input is already
    // well-formed.
    if (encoding == "UTF-8" && fuzz::well_formed_utf8(bytes)) {
        fuzz::check(text == bytes, "well-formed UTF-8 changed by decoding");
    }
    if (single_byte(encoding)) {
        fuzz::check(characters(text) == bytes.size(), "a single-byte encoding not one character per byte");
    }
    if (encoding == "replacement") {
        // A non-empty input decodes to a single U+FFFD, and an empty one to empty text.
        fuzz::check(text == (bytes.empty() ? "" : "\uFFFD"), "replacement is not one U+FFFD");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte to read.
    if (size == 0) {
        return 0;
    }
    std::string_view in = fuzz::as_text(data, size);
    // The first byte chooses the mode (below 0x80 a label, otherwise an encoding by index) and is
    // then dropped from the input.
    auto selector = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);

    std::string lossy = base::charset::decode_utf8_lossy(in);
    fuzz::check(fuzz::well_formed_utf8(lossy), "lossy UTF-8 is not UTF-8");
    // The lossy decoder must leave well-formed input exactly as it is.
    fuzz::check(!fuzz::well_formed_utf8(in) || lossy == in, "well-formed UTF-8 changed by the lossy decoder");

    if (selector < 0x80) {
        // A label up to the first line end, then the bytes.
        std::size_t end = std::min(in.find('\n'), in.size());
        std::string_view label = in.substr(0, end);
        // end is at most the size here, so end + 1 cannot overflow, and min keeps the start within
        // the view.
        std::string_view bytes = in.substr(std::min(end + 1, in.size()));
        std::string text = base::charset::decode_by_label(bytes, label);
        fuzz::check(fuzz::well_formed_utf8(text), "decoded text is not UTF-8");
        auto encoding = base::charset::encoding_for_label(label);
        // An unknown label must decode exactly as UTF-8 does.
        fuzz::check(text == base::charset::decode(bytes, encoding.value_or("UTF-8")),
                    "decoding by label differs from decoding by its encoding");
        if (encoding) {
            fuzz::check(std::find(ENCODINGS.begin(), ENCODINGS.end(), *encoding) != ENCODINGS.end(),
                        "a label names an encoding the standard does not have");
        }
    } else {
        // Selectors 0x80 to 0xFF are 128 values, so indices 0 to 7 get four selectors each and the
        // rest three; e.g. 0x80 (128) picks index 8, ISO-8859-8.
        check_decoding(in, ENCODINGS[selector % ENCODINGS.size()]);
    }
    return 0;
}
