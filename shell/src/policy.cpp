#include "shell/src/policy.hpp"

#include <vector>

namespace shell::policy {

namespace {

// The components that decide a path's identity, as text.
std::vector<std::string> identity_components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    bool first = true;
    for (const auto& element : path) {
        const std::string& text = element.native();
        // An empty element stands for a trailing separator; "." inside a path
        // names the same folder, but a leading "." is kept as written.
        bool skip = text.empty() || (text == "." && !first);
        first = false;
        if (!skip) parts.push_back(text);
    }
    return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return identity_components(a) == identity_components(b);
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

namespace {

// The longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary: a UTF-8 continuation byte never starts the cut-off part.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// stem + suffix + extension within the limit. An extension that would leave
// the stem fewer than a few bytes is not worth keeping whole.
std::string fit(std::string_view stem, std::string_view suffix, std::string_view extension) {
    constexpr std::size_t least_stem_bytes = 8;
    if (stem.size() + suffix.size() + extension.size() <= max_file_name_bytes) {
        return std::string(stem).append(suffix).append(extension);
    }
    if (suffix.size() + extension.size() + least_stem_bytes > max_file_name_bytes) {
        std::string whole(stem);
        whole.append(extension);
        return std::string(utf8_prefix(whole, max_file_name_bytes - suffix.size())).append(suffix);
    }
    return std::string(utf8_prefix(stem, max_file_name_bytes - suffix.size() - extension.size()))
        .append(suffix)
        .append(extension);
}

}  // namespace

std::string fitted_name(std::string_view name) {
    auto [stem, extension] = split_extension(name);
    return fit(stem, {}, extension);
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
    auto [stem, extension] = split_extension(name);
    return fit(stem, " (" + std::to_string(n) + ")", extension);
}

}  // namespace shell::policy
