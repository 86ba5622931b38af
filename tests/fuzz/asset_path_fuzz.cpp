// Request paths of the app origin resolved against a small asset table. Besides not crashing: a path
// always finds an entry of the table (the index page at the latest), its body is that entry's plain bytes,
// and percent-decoding gives well-formed UTF-8.
#include "fuzz_check.hpp"

#include <shell/assets.hpp>

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

// Keys with their uncompressed bodies; the table itself holds the Brotli-compressed forms built
// from these.
struct Plain {
    std::string_view key;
    std::string_view body;
};

// Keys are listed in ascending byte order, which the check in table() requires; a space and
// non-ASCII UTF-8 keys let percent-decoded paths reach them.
constexpr std::array<Plain, 7> FILES = {{
    {"/a b.txt", "blank"},
    {"/assets/index.js", "export{}"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/guide.html", "<p>guide</p>"},
    {"/index.html", "<p>root</p>"},
    {"/\xC3\xA9t\xC3\xA9.css", "p{}"},
    {"/\xEF\xBF\xBD", "replacement"},
}};

struct Table {
    std::vector<std::vector<unsigned char>> streams;
    std::vector<shell::AssetEntry> entries;
    shell::AssetTable table;
};

// Built once, on the first call, and shared by every input.
const Table& table() {
    static const Table t = [] {
        Table t;
        for (const Plain& f : FILES) {
            // The buffer is the encoder's worst-case bound plus 16 bytes; size goes in as the
            // capacity and comes back as the compressed length.
            std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(f.body.size()) + 16);
            std::size_t size = out.size();
            // Quality 5 with a 22-bit window.
            fuzz::check(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, f.body.size(),
                                              reinterpret_cast<const std::uint8_t*>(f.body.data()), &size,
                                              out.data()),
                        "brotli cannot compress the fixture");
            out.resize(size);
            t.streams.push_back(std::move(out));
        }
        for (std::size_t i = 0; i < FILES.size(); ++i) {
            t.entries.push_back({FILES[i].key, t.streams[i]});
        }
        // A fixture out of key order stops the run before any input is judged.
        fuzz::check(std::is_sorted(t.entries.begin(), t.entries.end(),
                                   [](const auto& a, const auto& b) { return a.key < b.key; }),
                    "fixture keys out of order");
        t.table.entries = t.entries;
        return t;
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view target = fuzz::as_text(data, size);
    fuzz::check(fuzz::well_formed_utf8(shell::percent_decode_utf8(target)), "percent-decoding is not UTF-8");
    auto served = shell::serve_asset(table().table, target);
    fuzz::check(served.has_value(), "a path found no entry, not even the index page");
    const Plain* file = nullptr;
    // Finds the plain entry by the key that was served; its body must equal the served body, so
    // serving has to give the decompressed bytes.
    for (const Plain& f : FILES) {
        if (f.key == served->key) {
            file = &f;
        }
    }
    fuzz::check(file != nullptr, "served a key the table does not have");
    fuzz::check(served->body == file->body, "served another entry's body");
    // Every served entry must carry a content type.
    fuzz::check(!served->content_type.empty(), "served without a content type");
    return 0;
}
