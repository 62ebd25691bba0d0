#pragma once
// Pure decisions of the shell. The effects they need come in as functions.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>

namespace shell::policy {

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
