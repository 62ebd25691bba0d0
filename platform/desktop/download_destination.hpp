#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The destination proposed to a download hook: the suggested name, reduced to
// one path component, in the Downloads folder, else in the home folder.
std::filesystem::path proposed_destination(const std::optional<std::filesystem::path>& downloads_dir,
                                           const std::filesystem::path& home, std::string_view suggested_name);

// A download's address as it may be written in a log line (loggable_address),
// or "a download" when it does not parse.
std::string loggable_address(std::string_view address);

}  // namespace platform
