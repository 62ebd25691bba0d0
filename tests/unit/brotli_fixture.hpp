#pragma once
// Small asset tables for tests: fixture bytes compressed the way the packer
// does it (one brotli stream, 22-bit window).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "shell/config/assets.hpp"

namespace shell::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& plain, int quality = 5) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                                          out.data()) == BROTLI_TRUE;
    out.resize(ok ? size : 0);
    return out;
}

// Owns its keys and streams so that the AssetTable's views stay valid.
class FixtureTable {
public:
    // Adds a file as a valid stream of `plain`.
    FixtureTable& file(std::string key, const std::vector<std::uint8_t>& plain) {
        return stream(std::move(key), brotli_compress(plain));
    }
    FixtureTable& file(std::string key, std::string_view plain) { return file(std::move(key), bytes_of(plain)); }
    // Adds raw stream bytes, valid or not.
    FixtureTable& stream(std::string key, std::vector<std::uint8_t> stream) {
        keys_.push_back(std::move(key));
        streams_.push_back(std::move(stream));
        return *this;
    }

    AssetTable table() {
        entries_.clear();
        for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], streams_[i]});
        std::sort(entries_.begin(), entries_.end(),
                  [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
        return AssetTable(entries_);
    }

private:
    std::deque<std::string> keys_;  // deque: stable addresses as entries are added
    std::deque<std::vector<std::uint8_t>> streams_;
    std::vector<AssetEntry> entries_;
};

}  // namespace shell::testing
