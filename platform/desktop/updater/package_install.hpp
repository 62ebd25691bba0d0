#pragma once
// A release package is a .tar.gz of the install tree (bin/morvane,
// share/morvane, ...). Installing unpacks it beside the running tree and
// swaps the two, so the tree is either wholly old or wholly new.
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/result.hpp"

namespace platform::updater {

// The install tree that holds `executable` as bin/<name>.
Result<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

// Unpacks into the empty folder `destination`. Refuses entries that would
// land or point outside it: absolute paths, "..", links out, devices.
Status unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& destination);

// Replaces `install_root` with the package's tree; on any failure the old
// tree stays as it was.
Status install_package(std::span<const std::uint8_t> package, const std::filesystem::path& install_root);

}  // namespace platform::updater
