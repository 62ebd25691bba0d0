#pragma once
// A release package is a .tar.gz of the install tree, the folder of
// Morvane's own that `cmake --install` makes (<prefix>/lib/morvane: bin/,
// lib/, share/ and the marker file). Installing unpacks it beside the
// running tree and exchanges the two in one step, so the tree is either
// wholly old or wholly new, and nothing outside it is ever touched.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater {

// The file at the top of every install tree and every release package. A
// folder without it (a shared prefix such as /usr/local, a build folder) is
// never replaced, and a package without it never replaces anything.
inline constexpr std::string_view install_tree_marker = "morvane-install-tree";

// Far above a real release; a package past either is not unpacked further.
struct UnpackLimits {
    std::uint64_t max_bytes = std::uint64_t{4} << 30;
    std::uint64_t max_entries = 100'000;
};

// Exchanges two folders atomically: 0, or the errno of the refusal.
using ExchangeFolders = int (*)(const std::filesystem::path&, const std::filesystem::path&);
// renameat2 with RENAME_EXCHANGE.
int exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second);

struct InstallSteps {
    UnpackLimits limits = {};
    ExchangeFolders exchange = exchange_folders;
};

// Unpacks into the empty folder `destination`. Refuses entries that would
// land or point outside it (absolute paths, "..", links out, devices) and a
// package past `limits`; what was unpacked until then stays for the caller.
Status unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& destination,
                      const UnpackLimits& limits = {});

// Replaces `install_tree` with the package's tree when both carry the marker,
// after removing the staging folders that an earlier install cut short left
// beside it. On any failure the tree stays as it was.
Status install_package(std::span<const std::uint8_t> package, const std::filesystem::path& install_tree,
                       const InstallSteps& steps = {});

}  // namespace platform::updater
