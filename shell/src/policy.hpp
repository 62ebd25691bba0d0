#pragma once
// Pure decisions of the shell. The effects they need come in as functions.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/standards/url.hpp"
#include "platform/window_shell.hpp"

namespace shell::policy {

// ---- Build flavour, regions, the fence ----------------------------------------

// A stage build is one whose identifier ends in ".stage"; read afresh from
// the configuration each time.
bool is_stage(const platform::AppHandle& app);

struct Region {
    std::string_view key;
    // "https://" and the host, no port, path or trailing slash, so it compares
    // byte for byte with a parsed URL's origin text.
    std::string_view origin;
};

// This build's region rows, in order: "eu" and "us" in production, "stage" alone
// in a stage build.
std::span<const Region> regions(bool stage);
// The origin that starts a browser sign-in: the sign-in host's in production,
// the staging service's in a stage build.
std::string_view sign_in_origin(bool stage);

enum class Fence { Allow, External, Refuse };

// Where an address the web view is about to load may go: into the window, to
// the default browser, or nowhere. `local` is the parsed local page origin.
Fence fence(const platform::Url& url, const platform::Url& local, bool stage);

// ---- Sign-in ---------------------------------------------------------------------

// Lower-case hexadecimal, high half first.
std::string hex(std::span<const std::uint8_t> bytes);
// The SHA-256 digest of `bytes`, as `hex` writes it.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

struct AuthTarget {
    std::string region;  // the key of this build's region row
    platform::Url target;
};

// Checks a sign-in deep link against the pending verifier and gives the region
// key and the patients address carrying the token and the verifier, or nothing
// when any check fails.
std::optional<AuthTarget> auth_target(const platform::Url& link, bool stage, std::string_view verifier);

// ---- Downloads ---------------------------------------------------------------

using ExistsTest = std::function<bool(const std::filesystem::path&)>;

// Compares two paths component by component: a repeated separator, a
// trailing separator or an inner "." component makes no difference; ".." is
// kept, since it may cross a link.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Splits a file name at its last "." into stem and extension (the dot and
// what follows). A name without a dot, or whose last dot is its first
// character, is all stem.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

// The longest file name, in bytes, that Linux file systems take (NAME_MAX).
inline constexpr std::size_t max_file_name_bytes = 255;

// `name` made to fit `max_file_name_bytes`: the stem is cut at a character
// boundary (the name is UTF-8) and the extension kept; an extension too long
// to keep with a useful stem is cut with the rest.
std::string fitted_name(std::string_view name);

// The n-th alternative of a name: "plan.json", 2 -> "plan (2).json", its stem
// cut like `fitted_name` so the alternative fits too.
std::string numbered_name(std::string_view name, std::uint64_t n);

// The free-name rule for downloads: `folder`/`name` unless that is taken, else
// the first free "stem (n)ext" for n = 1, 2, ... A candidate is taken when the
// existence test finds it or it equals a reserved destination as a path.
// `name` must be a single file-name component; the caller makes it one. Every
// candidate fits in `max_file_name_bytes`, so a long name still lands.
template <std::ranges::input_range Reserved>
    requires std::convertible_to<std::ranges::range_reference_t<Reserved>,
                                 const std::filesystem::path&>
std::filesystem::path download_path(const std::filesystem::path& folder, std::string_view name,
                                    Reserved&& reserved, const ExistsTest& exists) {
    auto taken = [&](const std::filesystem::path& candidate) {
        if (exists(candidate)) return true;
        for (const std::filesystem::path& destination : reserved) {
            if (same_path(candidate, destination)) return true;
        }
        return false;
    };
    std::filesystem::path candidate = folder / std::filesystem::path(fitted_name(name));
    for (std::uint64_t n = 1; taken(candidate); ++n) {
        candidate = folder / std::filesystem::path(numbered_name(name, n));
    }
    return candidate;
}

}  // namespace shell::policy
