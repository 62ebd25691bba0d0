#pragma once
// The remembered service region: one small file in the application data
// folder holding a region key. Only guarded actions touch it, and the leave
// guard runs one at a time, so it needs no lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_shell.hpp"

namespace shell {

// The application data folder joined with "region", or nothing when that
// folder cannot be resolved.
std::optional<std::filesystem::path> region_file(const platform::AppHandle& app);

// The service origin of the remembered region, or nothing when no file, an
// unreadable one, or a text that is not one of this build's keys.
std::optional<std::string> remembered(const platform::AppHandle& app);

// Writes `key` as the whole file, replacing whatever stands at its path (a
// link is replaced, not followed); failures are ignored.
void remember(const platform::AppHandle& app, std::string_view key);

// Removes the region file, or a link in its place; anything else there (a
// folder) stays. A missing file or any failure is ignored.
void forget_region(const platform::AppHandle& app);

}  // namespace shell
