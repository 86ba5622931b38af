#include <config/context.hpp>
#include <shell/assets.hpp>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixture {
shell::AssetTable placeholder_assets();
}

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<unsigned char> compress(const std::string& plain) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()));
    out.resize(size);
    return out;
}

struct ServeCase {
    std::string target;
    std::string key;
    std::string content_type;
};

TEST(ServeAsset, PathsFindTheirEntryAndTypeByTheRequestedExtension) {
    const shell::AssetTable table = fixture::placeholder_assets();
    const std::vector<ServeCase> cases = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/workorder", "/index.html", "text/html"},
        {"/workorder/", "/index.html", "text/html"},
        {"/login", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},  // through the ".html" fallback
        {"/assets/index-DqqZKphi.js?v=3#top", "/assets/index-DqqZKphi.js", "text/javascript"},
        {"/assets/index-CQl5K1jI.css", "/assets/index-CQl5K1jI.css", "text/css"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
        {"/%61ssets/index%2DDqqZKphi.js", "/assets/index-DqqZKphi.js", "text/javascript"},
        {"/missing.png", "/index.html", "image/png"},  // type of the path asked for, not of the key found
        {"/assets/", "/index.html", "text/html"},
        {"/%FF%FE", "/index.html", "text/html"},
        {"/a.b/route", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto served = shell::serve_asset(table, c.target);
        ASSERT_TRUE(served.has_value()) << c.target;
        EXPECT_EQ(served->key, c.key) << c.target;
        EXPECT_EQ(served->content_type, c.content_type) << c.target;
        EXPECT_EQ(served->body, *shell::asset_get(table, c.key)) << c.target;
    }
}

TEST(ServeAsset, FallbacksAndBrokenStreamsInOrder) {
    const auto index = compress("<p>root</p>");
    const auto docs = compress("<p>docs</p>");
    const auto guide = compress("<p>guide</p>");
    const std::vector<unsigned char> broken = {0x1b, 0x03, 0x00, 0xff, 0xff};
    auto trailing = compress("<p>x</p>");
    trailing.push_back(0);
    const shell::AssetEntry entries[] = {
        {"/broken.html", broken}, {"/docs/index.html", docs},   {"/guide.html", guide},
        {"/index.html", index},   {"/trailing.html", trailing},
    };
    const shell::AssetTable table{entries, {}, {}};

    EXPECT_EQ(shell::serve_asset(table, "/docs")->body, "<p>docs</p>");
    EXPECT_EQ(shell::serve_asset(table, "/docs/")->body, "<p>docs</p>");
    EXPECT_EQ(shell::serve_asset(table, "/guide")->body, "<p>guide</p>");
    // A stream that does not decode counts as missing, so the next fallback answers.
    EXPECT_EQ(shell::serve_asset(table, "/broken.html")->key, "/index.html");
    EXPECT_EQ(shell::serve_asset(table, "/broken")->key, "/index.html");
    EXPECT_FALSE(shell::asset_get(table, "/broken.html").has_value());
    EXPECT_FALSE(shell::asset_get(table, "/trailing.html").has_value());
    EXPECT_FALSE(shell::asset_get(table, "/nothing").has_value());

    const shell::AssetEntry no_index[] = {{"/guide.html", guide}};
    EXPECT_FALSE(shell::serve_asset(shell::AssetTable{no_index, {}, {}}, "/x").has_value());
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"%E4%BD%A0%E5%A5%BD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"a%20b", "a b"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%FF", "\xEF\xBF\xBD"},
        {"%C3", "\xEF\xBF\xBD"},
        {"%C3x", "\xEF\xBF\xBDx"},
        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three maximal subparts
        {"%E4%BDx", "\xEF\xBF\xBDx"},                           // one truncated sequence, one U+FFFD
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // raw bytes are checked as well
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(shell::percent_decode_utf8(in), out) << in;
    }
}

TEST(EmbeddedAssets, EachEntryDecodesToItsFileAndTheScriptHashMatches) {
    const shell::AssetTable table = config::embedded_assets();
    const fs::path dist = VRK_EMBEDDED_DIST;
    std::vector<std::string> keys;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (e.is_regular_file())
            keys.push_back("/" + e.path().lexically_relative(dist).generic_string());
    }
    ASSERT_EQ(table.entries.size(), keys.size());
    for (size_t i = 1; i < table.entries.size(); ++i) {
        EXPECT_LT(table.entries[i - 1].key, table.entries[i].key);
    }

    std::vector<std::string> expected_hashes;
    for (const auto& key : keys) {
        auto plain = shell::asset_get(table, key);
        ASSERT_TRUE(plain.has_value()) << key;
        EXPECT_EQ(*plain, read_file(dist / key.substr(1))) << key;
        if (key.ends_with(".js")) {
            unsigned char digest[32];
            unsigned int n = 0;
            EVP_Digest(plain->data(), plain->size(), digest, &n, EVP_sha256(), nullptr);
            unsigned char b64[64] = {};
            EVP_EncodeBlock(b64, digest, 32);
            expected_hashes.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
        }
    }
    std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
    std::sort(hashes.begin(), hashes.end());
    std::sort(expected_hashes.begin(), expected_hashes.end());
    EXPECT_EQ(hashes, expected_hashes);
    for (const auto& h : hashes) {
        EXPECT_EQ(h.size(), 53u);
        EXPECT_TRUE(h.ends_with("='"));
    }
    EXPECT_EQ(shell::asset_csp_hashes(table, "/index.html").size(), hashes.size());
    EXPECT_TRUE(table.page_hashes.empty());
}

}  // namespace
