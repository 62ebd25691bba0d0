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

std::string numbered_name(std::string_view name, std::uint64_t n) {
    auto [stem, extension] = split_extension(name);
    std::string candidate(stem);
    candidate.append(" (").append(std::to_string(n)).append(")").append(extension);
    return candidate;
}

}  // namespace shell::policy
