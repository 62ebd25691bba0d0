#include "platform/desktop/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// user-dirs.dirs is a few lines; anything larger is not one.
constexpr std::uintmax_t max_user_dirs_bytes = 64 * 1024;

namespace fs = std::filesystem;

constexpr std::string_view unknown_path = "unknown path";

// An XDG base-directory variable counts only when it is set to an absolute
// path; a relative value is invalid and ignored.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

std::optional<fs::path> password_home() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

// Drops a trailing separator so "/home/u/" and "/home/u" compare equal.
fs::path tidy(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// The quoted value of a "KEY=\"value\"" line, with backslash escapes undone;
// none when the quotes are missing or unbalanced.
std::optional<std::string> quoted_value(std::string_view rest) {
    rest = trim_start(rest);
    if (rest.empty() || rest.front() != '=') {
        return std::nullopt;
    }
    rest = trim_start(rest.substr(1));
    if (rest.empty() || rest.front() != '"') {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    std::string value;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '"') {
            return value;
        }
        if (c == '\\' && i + 1 < rest.size()) {
            c = rest[++i];
        }
        value.push_back(c);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto home = absolute_env("HOME")) {
        return home;
    }
    return password_home();
}

namespace {

// The real path: the kernel already resolves the links the program was
// started through (<prefix>/bin/morvane into the install tree), and
// canonical() those of the folders on the way.
Result<fs::path> running_executable() {
    std::error_code error;
    fs::path executable = fs::canonical("/proc/self/exe", error);
    if (error) {
        return make_error(std::string(unknown_path));
    }
    return executable;
}

}  // namespace

Result<fs::path> install_tree_of(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    if (!executable.is_absolute() || !executable.has_filename() || bin == bin.root_path()) {
        return make_error(std::string(unknown_path));
    }
    return bin.parent_path();
}

Result<fs::path> running_install_tree() { return install_tree_of(MORVANE_TRY(running_executable())); }

Result<fs::path> resource_dir_beside(const fs::path& executable) {
    return MORVANE_TRY(install_tree_of(executable)) / "share" / "morvane";
}

Result<fs::path> web_extensions_dir_beside(const fs::path& executable) {
    return MORVANE_TRY(install_tree_of(executable)) / "lib" / "morvane" / "web-extensions";
}

Result<fs::path> web_extensions_dir() { return web_extensions_dir_beside(MORVANE_TRY(running_executable())); }

std::optional<fs::path> parse_user_dir(const std::string& text, const std::string& name, const fs::path& home) {
    const std::string key = "XDG_" + name + "_DIR";
    std::optional<fs::path> found;
    std::istringstream lines(text);
    std::string line;
    // The file is shell syntax: a later assignment overrides an earlier one.
    while (std::getline(lines, line)) {
        std::string_view rest = trim_start(line);
        if (rest.substr(0, key.size()) != key) {
            continue;
        }
        std::optional<std::string> value = quoted_value(rest.substr(key.size()));
        if (!value) {
            continue;
        }
        std::string_view v = *value;
        if (v.substr(0, 5) == "$HOME" && (v.size() == 5 || v[5] == '/')) {
            const std::string below_home(v.substr(std::min<std::size_t>(v.size(), 6)));
            found = home.empty() ? std::nullopt : std::optional<fs::path>(home / below_home);
        } else if (!v.empty() && v.front() == '/') {
            found = fs::path(std::string(v));
        } else {
            found = std::nullopt;
        }
    }
    if (!found || (!home.empty() && tidy(*found) == tidy(home))) {
        return std::nullopt;
    }
    return tidy(*found);
}

PathResolver::PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

Result<fs::path> PathResolver::app_data_dir() const {
    // The identifier names one folder; it must not climb out of the data home.
    if (identifier_.empty() || identifier_ == "." || identifier_ == ".." ||
        identifier_.find('/') != std::string::npos) {
        return make_error(std::string(unknown_path));
    }
    if (auto data_home = absolute_env("XDG_DATA_HOME")) {
        return *data_home / identifier_;
    }
    if (auto home = home_dir()) {
        return *home / ".local" / "share" / identifier_;
    }
    return make_error(std::string(unknown_path));
}

Result<fs::path> PathResolver::resource_dir() const { return resource_dir_beside(MORVANE_TRY(running_executable())); }

std::optional<fs::path> PathResolver::downloads_dir() const {
    const std::optional<fs::path> home = home_dir();
    std::optional<fs::path> config = absolute_env("XDG_CONFIG_HOME");
    if (!config) {
        if (!home) {
            return std::nullopt;
        }
        config = *home / ".config";
    }
    // Read on the main thread at each download: only a regular file of a sane
    // size, so a pipe or a device in its place cannot hold the window.
    const fs::path settings = *config / "user-dirs.dirs";
    std::error_code inspect_error;
    if (!fs::is_regular_file(settings, inspect_error) || fs::file_size(settings, inspect_error) > max_user_dirs_bytes ||
        inspect_error) {
        return std::nullopt;
    }
    std::ifstream file(settings, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::optional<fs::path> folder = parse_user_dir(text.str(), "DOWNLOAD", home.value_or(fs::path()));
    if (!folder) {
        return std::nullopt;
    }
    return usable_downloads_dir(*folder, [](const fs::path& made) { return can_make_files_in(made).has_value(); });
}

Status can_make_files_in(const fs::path& folder) {
    // The effective ids, as the open that creates the file will use.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return system_error("cannot make files in " + folder.string(), "faccessat", errno);
    }
    return {};
}

std::optional<fs::path> usable_downloads_dir(const fs::path& configured, const FolderTest& writable) {
    // The user chose this folder: one that is missing (never made, or removed
    // since) is made again. One that cannot be made, is not a folder, or
    // cannot be written (read-only, or a link to such a folder) is of no use,
    // and the caller saves elsewhere rather than lose the file.
    std::error_code error;
    fs::create_directories(configured, error);
    if (!fs::is_directory(configured, error) || !writable(configured)) {
        return std::nullopt;
    }
    return configured;
}

}  // namespace platform
