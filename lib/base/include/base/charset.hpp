// Text decoding by the WHATWG Encoding Standard: its label table, byte-order-mark sniffing, and decoders
// that turn bytes of any of its encodings into UTF-8, each malformed sequence replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::charset {

// The encoding's name as the standard spells it ("UTF-8", "windows-1252", "GBK", ...) for a label; labels
// match ASCII case-insensitively after ASCII white space is removed at both ends. Unknown label: nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label);

struct Bom {
    std::string_view encoding;  // "UTF-8", "UTF-16LE" or "UTF-16BE"
    std::size_t length;         // bytes of the mark
};

// The byte-order mark at the start of the bytes, if any.
std::optional<Bom> sniff_bom(std::string_view bytes);

// UTF-8 with each maximal subpart of an ill-formed sequence replaced by U+FFFD. A byte-order mark is not
// special here: it stays in the text as U+FEFF.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the bytes are UTF-8 with no ill-formed sequence (what decode_utf8_lossy leaves unchanged).
bool is_well_formed_utf8(std::string_view bytes);

// The Encoding Standard's "decode": a byte-order mark wins over `encoding` and is removed; then the bytes
// are decoded by the encoding (a name from encoding_for_label; a name it does not know decodes as UTF-8).
std::string decode(std::string_view bytes, std::string_view encoding);

// decode() by a label; a label that names no encoding gives UTF-8.
std::string decode_by_label(std::string_view bytes, std::string_view label);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace base::charset
