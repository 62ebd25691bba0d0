#pragma once
// Where the application keeps its data, where its installed resources are,
// and the user's Downloads folder. Every lookup reads the environment when it
// is made (never a cached value), so a test can point HOME and the XDG
// variables at a temporary home.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform {

class PathResolver {
public:
    explicit PathResolver(std::string identifier);

    // $XDG_DATA_HOME (else ~/.local/share) joined with the identifier.
    Result<std::filesystem::path> app_data_dir() const;
    // share/morvane beside the folder of the running executable.
    Result<std::filesystem::path> resource_dir() const;
    // The XDG user directory DOWNLOAD, made when it is missing; none when the
    // user has not set one or it cannot take a save (see usable_downloads_dir).
    std::optional<std::filesystem::path> downloads_dir() const;

private:
    std::string identifier_;
};

// Whether this process may make files in `folder`, as the system judges it
// (permissions, a read-only or immutable folder, also for root); an error
// carries the system's reason.
Status can_make_files_in(const std::filesystem::path& folder);

using FolderTest = std::function<bool(const std::filesystem::path&)>;

// `configured`, the user's Downloads folder, when a save can go there: made
// when it is missing (parents too), and then a folder, following links, in
// which `writable` lets files be made. Otherwise none, and saves go elsewhere
// rather than fail.
std::optional<std::filesystem::path> usable_downloads_dir(const std::filesystem::path& configured,
                                                          const FolderTest& writable);

// The home folder: $HOME when it is set, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// The folder that holds the bin/ folder of `executable`: the install tree
// (<prefix>/lib/morvane when installed) or the build folder.
Result<std::filesystem::path> install_tree_of(const std::filesystem::path& executable);
// The same for the real path of the running executable, however it was started.
Result<std::filesystem::path> running_install_tree();

// share/morvane beside the bin/ folder that holds `executable`.
Result<std::filesystem::path> resource_dir_beside(const std::filesystem::path& executable);

// lib/morvane/web-extensions beside the bin/ folder that holds `executable`.
Result<std::filesystem::path> web_extensions_dir_beside(const std::filesystem::path& executable);
// The same beside the running executable, in the install tree and the build tree alike.
Result<std::filesystem::path> web_extensions_dir();

// Reads one entry ("DOWNLOAD", "DESKTOP", ...) of a user-dirs.dirs text.
// Values are "$HOME/..." or absolute; anything else, and an entry that names
// the home folder itself (the file's way of switching a folder off), is none.
std::optional<std::filesystem::path> parse_user_dir(const std::string& text, const std::string& name,
                                                    const std::filesystem::path& home);

}  // namespace platform
