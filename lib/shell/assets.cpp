/*
 * Looks up, decompresses and serves the embedded front-end files. Each lookup is a binary search
 * over the table's key-sorted entries, and each hit is Brotli-decoded afresh into a new string, so
 * nothing decoded is kept. serve_asset turns a request target into up to four candidate keys,
 * tries them in order, and labels the body by the extension of the decoded path. asset_csp_hashes
 * joins the table's global script hashes with those listed for one page.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <base/ascii.hpp>
#include <base/charset.hpp>

#include <algorithm>
#include <memory>

namespace shell {

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!dec) {
        return std::nullopt;
    }
    std::string out;
    const uint8_t* next_in = stream.data();
    size_t avail_in = stream.size();
    // Output is drained through this 64 KiB stack buffer each round and appended, so a result of
    // any size is built up piece by piece.
    unsigned char buffer[65536];
    for (;;) {
        uint8_t* next_out = buffer;
        size_t avail_out = sizeof buffer;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Trailing bytes after the stream mean the entry is not one stream.
            return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        }
        // NEEDS_MORE_OUTPUT just loops to drain the buffer again; needing more input after all
        // input is consumed means the stream is cut short, so decoding fails.
        if (r == BROTLI_DECODER_RESULT_ERROR ||
            (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0)) {
            return std::nullopt;
        }
    }
}

namespace {

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
    // lower_bound with a less-than on keys relies on the entries being sorted in byte order; with
    // duplicate keys the first one is found.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
    const AssetEntry* e = find_entry(table, key);
    if (!e) {
        return std::nullopt;
    }
    return brotli_decode(e->data);
}

std::span<const AssetEntry> asset_entries(const AssetTable& table) {
    return table.entries;
}

std::vector<std::string_view> asset_csp_hashes(const AssetTable& table, std::string_view page_key) {
    std::vector<std::string_view> out(table.script_hashes.begin(), table.script_hashes.end());
    for (const auto& page : table.page_hashes) {
        if (page.key == page_key) {
            // Each page row whose key matches is appended, so duplicated page rows add their
            // hashes more than once.
            out.insert(out.end(), page.hashes.begin(), page.hashes.end());
        }
    }
    return out;
}

std::string percent_decode_utf8(std::string_view s) {
    return base::charset::decode_utf8_lossy(base::percent_decode(s));
}

std::string_view content_type_for(std::string_view path) {
    // Only the last path segment is examined, so a dot in a directory name does not count:
    // "a.b/route" gives "route", which has no extension and is served as text/html.
    std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
        return "text/html";
    }
    // Lower-casing makes "logo.PNG" match the "png" row and yield image/png.
    std::string ext = base::to_ascii_lower(last.substr(dot + 1));
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {"html", "text/html"},        {"htm", "text/html"},        {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},         {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},      {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"}, {"map", "application/json"}, {"txt", "text/plain"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
    };
    for (const auto& [e, type] : TYPES) {
        if (e == ext) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view target) {
    // Example: "/docs/?x=1" is cut to "/docs/", loses the slash to become "/docs", decodes to
    // "docs", and then "/docs", "/docs.html", "/docs/index.html" and "/index.html" are tried in
    // that order.
    std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode_utf8(path);
    // An empty target or a bare "/" ends up here and maps straight to "/index.html".
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    const std::string candidates[] = {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        if (const AssetEntry* e = find_entry(table, key)) {
            auto body = brotli_decode(e->data);
            if (!body) {
                continue;  // a broken stream counts as missing
            }
            return ServedAsset{key, std::string(content_type_for(decoded)), std::move(*body)};
        }
    }
    return std::nullopt;
}

}  // namespace shell
