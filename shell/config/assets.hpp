#pragma once
// The embedded files of the page: path key to one complete brotli stream each.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
    std::string_view key;                  // "/path", matched byte for byte
    std::span<const std::uint8_t> stream;  // brotli, 22-bit window
};

class AssetTable {
public:
    AssetTable() = default;
    // `entries` must be sorted by key and outlive the table (compiled-in data).
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // The decompressed bytes of `key`; nothing when the key is absent or its
    // stream does not decompress. Nothing is cached.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;
};

// Defined by the source that the build-time packer generates.
AssetTable embedded_asset_table();

}  // namespace shell
