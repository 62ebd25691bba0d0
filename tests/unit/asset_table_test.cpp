#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <map>
#include <set>
#include <string>

#include "brotli_fixture.hpp"
#include "shell/config/assets.hpp"

namespace shell {
namespace {

using testing::brotli_compress;
using testing::bytes_of;
using testing::FixtureTable;

// Incompressible bytes: the stream is larger than one 4 KiB input buffer.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Highly repetitive bytes: a tiny stream that expands across many output buffers.
std::vector<std::uint8_t> repetitive_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>("abcabd"[i % 6]);
    return out;
}

TEST(AssetTable, ReturnsTheDecompressedBytesOfExactKeysOnly) {
    const auto big_random = random_bytes(100'000, 7);
    const auto big_repetitive = repetitive_bytes(1'000'000);
    FixtureTable fixture;
    fixture.file("/index.html", "<html>index</html>")
        .file("/assets/app.js", "console.log(1)")
        .file("/empty.txt", "")
        .file("/random.bin", big_random)
        .file("/repetitive.bin", big_repetitive)
        .file("/z-last", "last")
        .file("/a-first", "first");
    const AssetTable table = fixture.table();

    struct Case {
        std::string key;
        std::optional<std::vector<std::uint8_t>> expected;
    };
    const Case cases[] = {
        {"/index.html", bytes_of("<html>index</html>")},
        {"/assets/app.js", bytes_of("console.log(1)")},
        {"/empty.txt", std::vector<std::uint8_t>{}},
        {"/random.bin", big_random},
        {"/repetitive.bin", big_repetitive},
        {"/a-first", bytes_of("first")},
        {"/z-last", bytes_of("last")},
        // Matching is byte for byte: no case folding, no normalisation.
        {"/INDEX.HTML", std::nullopt},
        {"index.html", std::nullopt},
        {"/index.html/", std::nullopt},
        {"/assets/../index.html", std::nullopt},
        {"/assets", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"/zz", std::nullopt},
        {std::string("/index.html\0", 12), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(table.get(c.key), c.expected);
    }
}

TEST(AssetTable, EachLookupReturnsAFreshBuffer) {
    FixtureTable fixture;
    fixture.file("/a", "same");
    const AssetTable table = fixture.table();
    auto first = table.get("/a");
    ASSERT_TRUE(first);
    first->at(0) = 'X';  // the caller owns its buffer; nothing is shared or cached
    EXPECT_EQ(table.get("/a"), bytes_of("same"));
}

TEST(AssetTable, StreamsThatDoNotDecompressCountAsMissing) {
    const auto plain = random_bytes(20'000, 3);
    const auto good = brotli_compress(plain);
    ASSERT_GT(good.size(), 8'192u);  // spans several input buffers

    auto corrupted = good;
    for (std::size_t i = 0; i < corrupted.size(); i += 97) corrupted[i] ^= 0x5A;
    auto truncated = good;
    truncated.resize(good.size() - 1);
    auto cut_at_buffer = good;
    cut_at_buffer.resize(4096);
    auto trailing = good;
    trailing.push_back(0x00);

    FixtureTable fixture;
    fixture.stream("/corrupted", corrupted)
        .stream("/truncated", truncated)
        .stream("/cut-at-buffer", cut_at_buffer)
        .stream("/trailing-bytes", trailing)
        .stream("/empty-stream", {})
        .stream("/not-brotli", bytes_of("plain text, not a stream"))
        .stream("/good", good);
    const AssetTable table = fixture.table();

    for (const char* key : {"/corrupted", "/truncated", "/cut-at-buffer", "/trailing-bytes", "/empty-stream",
                            "/not-brotli"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(table.get(key), std::nullopt);
    }
    EXPECT_EQ(table.get("/good"), plain);
}

TEST(AssetTable, EmptyTableFindsNothing) {
    const AssetTable table;
    EXPECT_EQ(table.get("/index.html"), std::nullopt);
    EXPECT_EQ(table.get(""), std::nullopt);
}

// The packer's output as the program links it: every file of the page folder,
// with the build's page settings laid over it, is one entry under its
// "/"-rooted key, in byte order, and decompresses to the file.
TEST(EmbeddedAssetTable, HoldsEveryFileOfThePageFolder) {
    namespace fs = std::filesystem;
    const AssetTable table = embedded_asset_table();

    std::map<std::string, std::vector<std::uint8_t>> expected;
    for (const fs::path& folder : {fs::path(MORVANE_FRONTEND_DIR), fs::path(MORVANE_PAGE_SETTINGS_DIR)}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string key = "/" + entry.path().lexically_relative(folder).generic_string();
            std::ifstream in(entry.path(), std::ios::binary);
            expected[key] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    std::set<std::string> expected_keys;
    for (const auto& [key, plain] : expected) {
        expected_keys.insert(key);
        SCOPED_TRACE(key);
        EXPECT_EQ(table.get(key), plain);
    }
    ASSERT_TRUE(expected_keys.contains("/index.html"));
    ASSERT_TRUE(expected_keys.contains("/assets/model-digest.js"));

    std::set<std::string> table_keys;
    for (const AssetEntry& entry : table.entries()) table_keys.emplace(entry.key);
    EXPECT_EQ(table_keys, expected_keys);
    EXPECT_TRUE(std::is_sorted(table.entries().begin(), table.entries().end(),
                               [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));

    // A stream's first bits name its window: a set low bit followed by 5 says
    // 2^22 bytes. (An empty file's stream is the single byte 0x06, whose header
    // names no window worth checking.)
    for (const AssetEntry& entry : table.entries()) {
        if (entry.stream.size() <= 1) continue;
        const std::uint8_t header = entry.stream[0];
        EXPECT_TRUE((header & 1) == 1 && ((header >> 1) & 7) == 5) << entry.key << " header " << int{header};
    }
}

}  // namespace
}  // namespace shell
