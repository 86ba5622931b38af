// The embedded front end: a read-only table of Brotli streams, one per file, and the rules by which a
// request path of the app origin finds its file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
    std::string_view key;                 // "/index.html": relative to the front-end directory, leading "/"
    std::span<const unsigned char> data;  // one complete Brotli stream
};

struct PageHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

struct AssetTable {
    std::span<const AssetEntry> entries;              // sorted by key (byte order)
    std::span<const std::string_view> script_hashes;  // "'sha256-...'" of every script file
    std::span<const PageHashes> page_hashes;          // inline script and style hashes per HTML page
};

// The plain bytes of a key, decompressed afresh; nothing when the key is missing or its stream is broken.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

// The stored (compressed) entries.
std::span<const AssetEntry> asset_entries(const AssetTable& table);

// Script hashes of the whole front end followed by those of the page.
std::vector<std::string_view> asset_csp_hashes(const AssetTable& table, std::string_view page_key);

// Called once when the application is set up; the table needs nothing.
inline void asset_setup(const AssetTable&) {}

// Plain Brotli decoding (windows up to 16 MiB).
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

struct ServedAsset {
    std::string key;  // the entry found
    std::string content_type;
    std::string body;
};

// Serves a request of the app origin. `target` is the URL's path; a query or fragment is ignored.
// Missing paths fall back to path + ".html", path + "/index.html", then "/index.html".
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view target);

// The content type for the extension of a decoded request path; no extension means a route, so HTML.
std::string_view content_type_for(std::string_view path);

// Percent-decoding; sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_utf8(std::string_view s);

}  // namespace shell
