#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The destination proposed to a download hook: the suggested name, reduced to
// one path component, in the Downloads folder, else in the home folder.
std::filesystem::path proposed_destination(const std::optional<std::filesystem::path>& downloads_dir,
                                           const std::filesystem::path& home, std::string_view suggested_name);

}  // namespace platform
