#pragma once
// A local file's file:// address, as GLib writes it for the desktop (the
// file manager, the default handlers): every byte of the path outside the
// unreserved set is percent-encoded, so any file name survives the trip.
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace platform {

// An error, with GLib's reason, for a path that is not absolute.
Result<std::string> file_uri(const std::filesystem::path& path);

}  // namespace platform
