#pragma once
// The download hook of the window "main": every download goes to the
// Downloads folder (else where the window shell proposed) under a free name,
// and a finished one is shown in the file manager.
#include <filesystem>
#include <string>

#include "platform/window_shell.hpp"

namespace shell {

// Handles both download events; always answers true (go ahead).
bool download(const platform::AppHandle& app, platform::DownloadEvent& event);

// The file name to save under, from the destination the window shell
// proposes: its last component as text with control characters replaced by
// "_", or "download" when that is not a plain name (empty, ".", "..", or
// holding "/" or NUL), so the name can never lead out of the Downloads folder.
std::string download_file_name(const std::filesystem::path& proposal);

}  // namespace shell
