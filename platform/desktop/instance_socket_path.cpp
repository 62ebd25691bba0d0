/*
 * Picks the single-instance socket path. The folder is $XDG_RUNTIME_DIR when it is absolute and
 * private, else a per-user private folder under the temporary folder, created on demand. The file
 * name is the identifier when it is plain, else a hash, and it falls back to the hash when the
 * path exceeds what a Unix socket address holds.
 */
#include "platform/desktop/instance_socket_path.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Leaves room for the terminating NUL in sun_path.
constexpr std::size_t max_socket_path = sizeof(sockaddr_un::sun_path) - 1;

bool is_plain_name(const std::string& identifier) {
    // At most 64 characters from [A-Za-z0-9._-], not starting with a dot, so the name cannot be
    // hidden, be "." or "..", or contain a slash.
    return !identifier.empty() && identifier.size() <= 64 && identifier.front() != '.' &&
           std::all_of(identifier.begin(), identifier.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
           });
}

std::string hashed_name(const std::string& identifier) {
    g_autofree gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, identifier.c_str(), -1);
    // Keeps the first 32 of the 64 hex digits.
    return std::string(digest, 32);
}

std::optional<fs::path> runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/' || !is_private_folder(runtime)) {
        return std::nullopt;
    }
    return fs::path(runtime);
}

Result<fs::path> private_temp_folder(const std::string& identifier) {
    const std::string base = is_plain_name(identifier) ? identifier : hashed_name(identifier);
    // The effective user ID keeps users apart in a shared temporary folder.
    fs::path folder = fs::path(g_get_tmp_dir()) / (base + "-" + std::to_string(geteuid()));
    // EEXIST is accepted; the check below rejects a link, another user's folder, or a folder
    // others can open.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return system_error("cannot create " + folder.string(), "mkdir", errno);
    }
    if (!is_private_folder(folder)) {
        return make_error(folder.string() + " is not a private folder of this user");
    }
    return folder;
}

}  // namespace

bool is_private_folder(const fs::path& folder) {
    struct stat info {};
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

Result<fs::path> instance_socket_path(const std::string& identifier) {
    fs::path folder;
    if (auto runtime = runtime_folder()) {
        folder = *runtime;
    } else {
        folder = MORVANE_TRY(private_temp_folder(identifier));
    }
    fs::path path = folder / ((is_plain_name(identifier) ? identifier : hashed_name(identifier)) + ".sock");
    // A 64-character plain name plus ".sock" can be too long under a deep folder; the 32-character
    // hash is shorter.
    if (path.native().size() > max_socket_path) {
        path = folder / (hashed_name(identifier) + ".sock");
    }
    if (path.native().size() > max_socket_path) {
        return make_error("socket path too long: " + path.string());
    }
    return path;
}

}  // namespace platform
