#pragma once
// A release package is a .tar.gz of the install tree, the folder of
// Morvane's own that `cmake --install` makes (<prefix>/lib/morvane: bin/,
// lib/, share/ and the marker file). Installing unpacks it beside the
// running tree and exchanges the two in one step, so the tree is either
// wholly old or wholly new, and nothing outside it is ever touched.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// Unpacks into the empty folder `destination`. Refuses entries that would
// land or point outside it (absolute paths, "..", links out, devices) and a
// package past `limits`; what was unpacked until then stays for the caller.
// No entry keeps group or other write access, nor a set-user or set-group bit.
Status unpack_package(std::span<const std::uint8_t> package, const std::filesystem::path& destination,
                      const UnpackLimits& limits = {});
using UnpackInto =
    std::function<Status(std::span<const std::uint8_t>, const std::filesystem::path&, const UnpackLimits&)>;

// Exchanges two folders atomically: 0, or the errno of the refusal.
using ExchangeFolders = int (*)(const std::filesystem::path&, const std::filesystem::path&);
// renameat2 with RENAME_EXCHANGE.
int exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second);

// Writes to disk what was written under `folder` so far: 0, or the errno of the failure.
using SyncFolder = int (*)(const std::filesystem::path&);
// syncfs on the folder's file system.
int sync_file_system(const std::filesystem::path& folder);

// Which folder a path names: the exchange puts another folder at the tree's
// path, so a tree that another install replaced is a different one.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};
Result<FolderIdentity> folder_identity(const std::filesystem::path& folder);

// The file beside `install_tree` whose lock one install into it holds at a
// time. Outside the tree, which the exchange moves away, and never removed:
// a removed lock file would let two installs each lock a file of their own.
std::filesystem::path install_lock_path(const std::filesystem::path& install_tree);

struct InstallSteps {
    UnpackLimits limits = {};
    UnpackInto unpack = unpack_package;
    SyncFolder sync = sync_file_system;
    ExchangeFolders exchange = exchange_folders;
    // How long an install waits for another one into the same tree to end.
    std::chrono::milliseconds lock_wait = std::chrono::seconds(30);
    // The tree the running program came from, as found when the update was
    // offered; none: the tree as found when this install begins.
    std::optional<FolderIdentity> running_tree = std::nullopt;
};

enum class InstallOutcome {
    installed,
    // Another install replaced the running program's tree first; this one
    // left the tree as that install made it.
    tree_already_replaced,
};

// Replaces `install_tree` with the package's tree when both carry the marker,
// after removing the staging folders that an earlier install cut short left
// beside it. One install at a time per tree; a tree that holds an AI model is
// never replaced by one without. On any failure the tree stays as it was.
Result<InstallOutcome> install_package(std::span<const std::uint8_t> package,
                                       const std::filesystem::path& install_tree, const InstallSteps& steps = {});

}  // namespace platform::updater
