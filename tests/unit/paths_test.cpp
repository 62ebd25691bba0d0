/*
 * Unit tests for the desktop path helpers: where app data, resources and downloads live, and which
 * install tree holds the running binary. Most tests set HOME, XDG_DATA_HOME or XDG_CONFIG_HOME
 * through a ScopedEnv over a fresh TempFolder, so each case sees its own home and environment. A
 * PathResolver is built once per test and asked again after each change, which shows it reads the
 * environment at each call rather than at construction. The pure helpers (install_tree_of,
 * resource_dir_beside, parse_user_dir, usable_downloads_dir) are driven by tables of inputs and
 * expected outputs. UnwritableFolder supplies the one folder the system must refuse.
 */
#include "platform/desktop/paths.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "tests/unit/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using platform::PathResolver;
using test_support::ScopedEnv;
using test_support::TempFolder;

// The identifier is joined under the data home. The refusal test below shows that empty, dot,
// dot-dot and slash-bearing identifiers are rejected, so this one must stay a single plain path
// component.
constexpr const char* identifier = "com.morvane.morvane";

// Creates any missing parent folders first, so a settings file can be placed deep under a fresh
// home. The file is opened in binary mode and truncated, so each call replaces the whole content.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PathResolver, AppDataFolderFollowsTheEnvironmentAtEachCall) {
    TempFolder home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    // Built before XDG_DATA_HOME is set. The later expectations pass only if the resolver reads
    // the variable when asked, not when constructed.
    PathResolver paths(identifier);

    // A space inside the value is kept as is. An absolute XDG_DATA_HOME is used directly, with the
    // identifier appended.
    env.set("XDG_DATA_HOME", "/srv/data one");
    ASSERT_TRUE(paths.app_data_dir());
    EXPECT_EQ(*paths.app_data_dir(), fs::path("/srv/data one") / identifier);

    // Unset, empty and relative values all fall back to the default.
    for (const char* value : {"", "relative/data"}) {
        env.set("XDG_DATA_HOME", value);
        ASSERT_TRUE(paths.app_data_dir()) << value;
        EXPECT_EQ(*paths.app_data_dir(), home.path() / ".local" / "share" / identifier) << value;
    }
    // The unset case is checked last, after the loop has left a relative value behind.
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(*paths.app_data_dir(), home.path() / ".local" / "share" / identifier);
}

TEST(PathResolver, AppDataFolderRefusesIdentifiersThatLeaveTheDataHome) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", "/srv/data");
    // Each of these would name the data home itself, its parent, or a folder outside it or nested
    // below it, so no path is returned.
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        auto folder = PathResolver(bad).app_data_dir();
        ASSERT_FALSE(folder) << bad;
        // The error is a fixed phrase, not one that names the bad identifier.
        EXPECT_EQ(folder.error(), "unknown path");
    }
}

TEST(InstallTree, IsTheFolderThatHoldsTheProgramsBinFolder) {
    // The tree is the parent of the bin folder, e.g. /work/build/bin/x gives /work/build. A
    // relative path, or a binary directly in the root with no bin folder above it, gives no tree.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/usr/local/lib/morvane/bin/morvane", "/usr/local/lib/morvane"},
        {"/home/ada/.local/lib/morvane/bin/morvane", "/home/ada/.local/lib/morvane"},
        {"/work/build/bin/morvane", "/work/build"},
        {"bin/morvane", std::nullopt},
        {"/morvane", std::nullopt},
    };
    for (const auto& [executable, expected] : cases) {
        auto tree = platform::install_tree_of(executable);
        // Presence is checked first, so tree is dereferenced only when a value is expected.
        ASSERT_EQ(tree.has_value(), expected.has_value()) << executable;
        if (expected) {
            EXPECT_EQ(*tree, fs::path(*expected));
        }
    }
}

// What the running program finds, told by a copy of a small program in a
// made-up tree: <root>/opt/morvane-2.1 is the tree, reached through a linked
// folder (opt/current) and started through a link in usr/bin, as an
// installed program is.
TEST(InstallTree, OfTheRunningProgramIsTheRealFolderThatHoldsItsBinFolder) {
    TempFolder scratch;
    // The root is canonical so the expected paths compare equal to what the child reports after
    // resolving links, even if the temporary folder itself lies behind one.
    const fs::path root = fs::canonical(scratch.path());
    const fs::path tree = root / "opt" / "morvane-2.1";
    fs::create_directories(tree / "bin");
    // The helper program's path comes from a build-time macro; copying it puts a real binary at
    // tree/bin.
    fs::copy_file(MORVANE_PATHS_CHILD, tree / "bin" / "morvane");
    // The link target is relative: opt/current resolves to its sibling folder, so the real path
    // differs from the path used to start the program.
    fs::create_directory_symlink("morvane-2.1", root / "opt" / "current");
    fs::create_directories(root / "usr" / "bin");
    // usr/bin holds an absolute link that passes through opt/current, so two links lie between the
    // started path and the real binary.
    fs::create_symlink(root / "opt" / "current" / "bin" / "morvane", root / "usr" / "bin" / "morvane");

    const std::string program = (root / "usr" / "bin" / "morvane").string();
    // argv[0] is the linked path. The expected output holds only if the child resolves both links
    // instead of using the path it was started by.
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    g_autofree char* out = nullptr;
    int status = -1;
    // Standard output is captured into out and the wait status into status. No PATH search is
    // done, since argv[0] is absolute.
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status,
                             nullptr));
    // Fails the test if the child exited non-zero or was killed, before its output is compared.
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
    // Three lines are expected in order: the tree, its resource folder under share, and its
    // web-extensions folder under lib, each ending in a newline.
    EXPECT_EQ(std::string(out), tree.string() + "\n" + (tree / "share/morvane").string() + "\n" +
                                    (tree / "lib/morvane/web-extensions").string() + "\n");
}

TEST(PathResolver, ResourceFolderIsShareMorvaneBesideTheBinFolder) {
    struct Case {
        std::string executable;
        std::optional<std::string> expected;
    };
    // The resource folder sits under share beside bin, whatever the binary is called. A trailing
    // slash leaves an empty file name and gives none, as do a relative path and a binary at the
    // root.
    const std::vector<Case> cases = {
        {"/opt/morvane/bin/morvane", "/opt/morvane/share/morvane"},
        {"/work/build/bin/morvane_e2e", "/work/build/share/morvane"},
        {"/usr/bin/morvane", "/usr/share/morvane"},
        {"bin/morvane", std::nullopt},
        {"/morvane", std::nullopt},
        {"/opt/morvane/bin/", std::nullopt},
    };
    for (const Case& c : cases) {
        auto folder = platform::resource_dir_beside(c.executable);
        if (c.expected) {
            ASSERT_TRUE(folder) << c.executable;
            EXPECT_EQ(*folder, fs::path(*c.expected));
        } else {
            ASSERT_FALSE(folder) << c.executable;
            EXPECT_EQ(folder.error(), "unknown path");
        }
    }
}

TEST(UserDirs, ParsesTheDownloadEntry) {
    // A fixed home, so every $HOME expansion in the cases has a known result.
    const fs::path home = "/home/ada";
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Rules the table pins down: the value must be double-quoted and the quote closed. It may
    // start with $HOME only when a slash follows, and otherwise must be absolute. Backslash
    // escapes a quote or a backslash. A trailing slash is dropped. Spaces around the name and the
    // equals sign are allowed. The name must match exactly, so a longer key such as
    // XDG_DOWNLOAD_DIRS does not count.
    const std::vector<Case> cases = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ada/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/data/incoming/\"\n", "/data/incoming"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/Téléchargements\"", "/home/ada/Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/with \\\"quote\\\" and \\\\slash\"", "/home/ada/with \"quote\" and \\slash"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_MUSIC_DIR=\"$HOME/Music\"",
         "/home/ada/dl"},
        // A later assignment overrides an earlier one, as in the shell.
        {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"", "/home/ada/second"},
        // Not set, switched off (the home folder itself), or malformed: none.
        {"", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
        {"# XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"/home/ada\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},
        {"XDG_DOWNLOAD_DIRS=\"$HOME/Downloads\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOWNLOAD_DIR=\"\"\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // The key is passed without its XDG_ and _DIR parts, and home replaces $HOME in the value.
        auto found = platform::parse_user_dir(c.text, "DOWNLOAD", home);
        if (c.expected) {
            ASSERT_TRUE(found) << c.text;
            EXPECT_EQ(*found, fs::path(*c.expected)) << c.text;
        } else {
            // value_or lets the failure message print whatever path was wrongly returned, without
            // dereferencing an empty result.
            EXPECT_FALSE(found) << c.text << " gave " << found.value_or("").string();
        }
    }
}

TEST(PathResolver, DownloadsFolderComesFromUserDirsInTheConfigHome) {
    TempFolder home;
    ScopedEnv env;
    env.set("HOME", home.path().string());
    // Unset so the settings file is looked for under HOME/.config, which the first half of the
    // test relies on.
    env.unset("XDG_CONFIG_HOME");
    PathResolver paths(identifier);

    // No user-dirs.dirs at all: none, even though ~/Downloads might be a guess.
    fs::create_directories(home.path() / "Downloads");
    EXPECT_FALSE(paths.downloads_dir());

    write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    // A settings file without a download entry also gives none.
    EXPECT_FALSE(paths.downloads_dir());

    write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Saved files\"\n");
    ASSERT_TRUE(paths.downloads_dir());
    // $HOME expands to the test's home, and the space in the folder name survives.
    EXPECT_EQ(*paths.downloads_dir(), home.path() / "Saved files");

    // Anything but a small regular file is no settings file: a pipe would
    // otherwise block the caller (the main thread) until a writer came.
    fs::remove(home.path() / ".config" / "user-dirs.dirs");
    // With a pipe in place, the resolver must return without blocking and without an answer.
    ASSERT_EQ(::mkfifo((home.path() / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_FALSE(paths.downloads_dir());
    fs::remove(home.path() / ".config" / "user-dirs.dirs");
    write_file(home.path() / ".config" / "user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"$HOME/Saved files\"\n" + std::string(70 * 1024, '#'));
    EXPECT_FALSE(paths.downloads_dir());

    // XDG_CONFIG_HOME moves the file, and is read at each call.
    const fs::path absolute = home.path() / "data" / "dl";
    // An absolute path is written, so the answer does not depend on HOME.
    write_file(home.path() / "elsewhere" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + absolute.string() + "\"\n");
    // Set after the resolver was built, so the new location is found only if the variable is read
    // afresh.
    env.set("XDG_CONFIG_HOME", (home.path() / "elsewhere").string());
    ASSERT_TRUE(paths.downloads_dir());
    EXPECT_EQ(*paths.downloads_dir(), absolute);
}

TEST(PathResolver, AMissingDownloadsFolderIsMadeAndAnUnusableOneIsNone) {
    struct Case {
        const char* label;
        const char* configured;  // relative to the home folder
        std::function<void(const fs::path& home)> prepare;
        bool usable;
    };
    // Usable cases end with a real folder at the configured path, made if missing, parents
    // included. A file in the way, at the folder or at its parent, or a link whose target is
    // missing, gives none.
    const Case cases[] = {
        {"present", "Downloads", [](const fs::path& home) { fs::create_directories(home / "Downloads"); }, true},
        {"missing", "Downloads", [](const fs::path&) {}, true},
        {"missing with its parent", "Saves/Downloads", [](const fs::path&) {}, true},
        {"a link to a folder", "Downloads",
         [](const fs::path& home) {
             fs::create_directories(home / "real");
             fs::create_directory_symlink(home / "real", home / "Downloads");
         },
         true},
        {"a file in its place", "Downloads", [](const fs::path& home) { write_file(home / "Downloads", "x"); }, false},
        {"a file in place of its parent", "Saves/Downloads",
         [](const fs::path& home) { write_file(home / "Saves", "x"); }, false},
        {"a dangling link", "Downloads",
         [](const fs::path& home) { fs::create_symlink(home / "gone" / "deeper", home / "Downloads"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh home and environment for each case, so one case's leftovers cannot satisfy or
        // spoil the next.
        TempFolder home;
        ScopedEnv env;
        env.set("HOME", home.path().string());
        env.unset("XDG_CONFIG_HOME");
        const fs::path folder = home.path() / c.configured;
        write_file(home.path() / ".config" / "user-dirs.dirs",
                   std::string("XDG_DOWNLOAD_DIR=\"$HOME/") + c.configured + "\"\n");
        // Prepared after the settings file is written, so the only difference between cases is
        // what stands at the configured path.
        c.prepare(home.path());

        // A new resolver for each case reads that case's HOME.
        const auto found = PathResolver(identifier).downloads_dir();

        if (c.usable) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, folder);
            // A folder that was missing must actually exist afterwards, not merely be named.
            EXPECT_TRUE(fs::is_directory(folder));
        } else {
            EXPECT_FALSE(found) << found.value_or("").string();
        }
    }
}

TEST(PathResolver, ADownloadsFolderThatCannotBeWrittenIsNone) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& home)> prepare;
        bool writable;  // the test's answer for the configured folder
        bool usable;
    };
    // The probe answers instead of the file system here, so the folder's real permissions never
    // matter; only the probe's answer and what stands at the path decide.
    const Case cases[] = {
        {"a folder that takes files", [](const fs::path& home) { fs::create_directories(home / "Downloads"); }, true,
         true},
        {"a folder that does not", [](const fs::path& home) { fs::create_directories(home / "Downloads"); }, false,
         false},
        {"a link to a folder that does not",
         [](const fs::path& home) {
             fs::create_directories(home / "read-only");
             fs::create_directory_symlink(home / "read-only", home / "Downloads");
         },
         false, false},
        {"missing, made, and then does not take files", [](const fs::path&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder home;
        c.prepare(home.path());
        const fs::path configured = home.path() / "Downloads";
        // Records each folder the probe is asked about.
        std::vector<fs::path> asked;

        const auto found = platform::usable_downloads_dir(configured, [&](const fs::path& folder) {
            asked.push_back(folder);
            return c.writable;
        });

        // Exactly one probe call for each case, the missing case included.
        EXPECT_EQ(asked, std::vector<fs::path>{configured}) << "judged as configured, through its link";
        if (c.usable) {
            EXPECT_EQ(found, std::optional<fs::path>(configured));
        } else {
            EXPECT_FALSE(found) << found.value_or("").string();
        }
    }
}

// Makes `folder` refuse new files for as long as it lives: read-only for a
// user, immutable for root (whom permission bits do not stop), where the file
// system allows it.
class UnwritableFolder {
public:
    // made_ records whether the change took, so the destructor undoes only what was done.
    explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            // 0555 keeps reading and listing but removes write permission for everyone.
            made_ = ::chmod(folder_.c_str(), 0555) == 0;
        } else {
            // This can fail where the file system lacks the flag or the process lacks the
            // capability; made_ then stays false.
            made_ = set_immutable(true);
        }
    }
    // Undoes the change so the folder can be written to and removed again after the test.
    ~UnwritableFolder() {
        if (!made_) return;
        if (::geteuid() != 0) {
            ::chmod(folder_.c_str(), 0755);
        } else {
            set_immutable(false);
        }
    }
    // Copying is deleted, because two copies would each undo the change in their destructors.
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool made() const { return made_; }

private:
    // Reads the inode flags through the folder's descriptor, sets or clears only the immutable
    // bit, and writes the flags back, so other flags stay as they were. Returns false if the
    // folder cannot be opened or either call fails.
    bool set_immutable(bool on) const {
        platform::FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        // Short-circuit evaluation: the ioctl runs only when the open succeeded.
        if (!folder || ::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    fs::path folder_;
    bool made_ = false;
};

TEST(PathResolver, CanMakeFilesInAsksTheSystem) {
    TempFolder home;
    fs::create_directories(home.path() / "open");
    fs::create_directories(home.path() / "closed");
    // has_value is the success test; the failure side carries an errno code and a message.
    EXPECT_TRUE(platform::can_make_files_in(home.path() / "open").has_value());

    const auto missing = platform::can_make_files_in(home.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    // A missing folder reports ENOENT rather than a permission error.
    EXPECT_EQ(missing.failure().code, ENOENT);

    UnwritableFolder closed(home.path() / "closed");
    // Skips rather than fails where neither chmod nor the flag could be applied.
    if (!closed.made()) GTEST_SKIP() << "this file system cannot make a folder unwritable to root";
    const auto refused = platform::can_make_files_in(home.path() / "closed");
    ASSERT_FALSE(refused.has_value());
    // The message must contain the system's text for the reported code, e.g. strerror(EACCES) or
    // strerror(EPERM). This checks that the message agrees with its code without fixing which code
    // the system picks.
    EXPECT_NE(refused.error().find(std::strerror(refused.failure().code)), std::string::npos) << refused.error();
}

}  // namespace
