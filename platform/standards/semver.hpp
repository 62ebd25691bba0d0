#pragma once
// Semantic Versioning 2.0.0: parsing, rendering and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;     // dot-separated identifiers
    std::vector<std::string> build_metadata;  // ignored by precedence

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;

    // Precedence as SemVer 2.0.0 section 11 (build metadata ignored).
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace platform
