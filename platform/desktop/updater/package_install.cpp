#include "platform/desktop/updater/package_install.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_descriptor.hpp"
#include "platform/log_text.hpp"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using ArchiveReader = std::unique_ptr<archive, ReaderDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriterDeleter>;

std::string errno_text(int error) { return std::generic_category().message(error); }

// libarchive's messages may quote the package's entry names.
std::string archive_text(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? loggable_text(text) : "unknown archive error";
}

// The entry's path inside the tree, lexically normal and relative; nothing
// when it is absolute or climbs out with "..".
std::optional<fs::path> inside_path(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    fs::path inside;
    for (const auto& part : fs::path(name)) {
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        inside /= part;
    }
    if (inside.empty()) return fs::path(".");
    return inside;
}

// Whether a symbolic link at `link` (inside the tree) with `target` resolves
// inside the tree. ".." may only lead the target: it then climbs through the
// link's own folders, which are real ones. A ".." after another component
// could climb out of a folder reached through a link ("s/.." where s points
// to the top), which a count of the text alone cannot see.
bool link_stays_inside(const fs::path& link, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    long depth = 0;
    for (const auto& part : link.parent_path()) {
        if (!part.empty() && part != ".") ++depth;
    }
    bool descending = false;
    for (const auto& part : fs::path(target)) {
        if (part == "..") {
            if (descending || --depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            descending = true;
        }
    }
    return true;
}

// What the symbolic link at `path` points to; nothing when `path` is not a link.
std::optional<std::string> symlink_target(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // Unreadable, or changed under us: judged as a link that leaves.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::string("/");
    target.resize(static_cast<std::size_t>(length));
    return target;
}

Error entry_error(std::string_view name, std::string_view what) {
    return make_error("the package entry \"" + loggable_text(name) + "\" " + std::string(what));
}

Status admit_entry(archive_entry* entry, const fs::path& destination) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto path = inside_path(name);
    if (!path) return entry_error(name, "would leave the install tree");
    // The top of the tree can only be a folder: anything else would take the
    // staged folder's place, and a link there resolves from the folder above.
    if (*path == "." && (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) != AE_IFDIR))
        return entry_error(name, "would replace the install tree");

    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
        const auto target = inside_path(hardlink);
        if (!target || *target == ".")
            return entry_error(name, "links outside the install tree");
        // A hard link to a symbolic link is that link again, under a name
        // that may sit at another depth: its target must hold from there too.
        if (const auto linked = symlink_target(destination / *target); linked && !link_stays_inside(*path, *linked))
            return entry_error(name, "links outside the install tree");
        archive_entry_set_hardlink(entry, (destination / *target).c_str());
    } else {
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(*path, target))
                return entry_error(name, "links outside the install tree");
            break;
        }
        default:
            return entry_error(name, "is not a file, folder or link");
        }
    }
    archive_entry_set_pathname(entry, (destination / *path).c_str());
    // No set-user or set-group programs, and only the installer may change
    // what it installed: a package's 0777 folder would otherwise let every
    // user of a shared install replace the program. A hard link's mode is
    // its target's, masked the same way.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    return {};
}

// What the package unpacked so far, against its limits. Declared sizes are
// what count: libarchive's disk writer writes no byte of an entry past its
// declared size (a sparse map that reaches further fails the write), so an
// entry past the limit is refused before any of it is written.
class UnpackBudget {
public:
    explicit UnpackBudget(const UnpackLimits& limits) : limits_(limits) {}

    Status admit(archive_entry* entry) {
        if (++entries_ > limits_.max_entries)
            return make_error("the package holds more than " + std::to_string(limits_.max_entries) + " entries");
        const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (size > limits_.max_bytes - bytes_)
            return make_error("the package unpacks to more than " + std::to_string(limits_.max_bytes) + " bytes");
        bytes_ += size;
        return {};
    }

private:
    UnpackLimits limits_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
};

Status copy_entry_data(archive* reader, archive* writer) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int read = ARCHIVE_OK;
    while ((read = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return make_error("the package could not be unpacked: " + archive_text(writer));
    }
    if (read != ARCHIVE_EOF) return make_error("the package is damaged: " + archive_text(reader));
    return {};
}

bool is_plain_file(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A real folder (not a link to one) with the marker file at its top.
bool carries_marker(const fs::path& tree) {
    struct stat info {};
    return ::lstat(tree.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && is_plain_file(tree / install_tree_marker);
}

Status check_package_tree(const fs::path& tree) {
    if (!carries_marker(tree))
        return make_error("the package is not an installed Morvane tree: it holds no " +
                          std::string(install_tree_marker));
    struct stat info {};
    const fs::path program = tree / "bin" / "morvane";
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
        return make_error("the package holds no program bin/morvane");
    return {};
}

// Whether the tree's share/morvane/model holds a model file (*.onnx), as the
// page's model command would find it: a file, or a link to one.
bool holds_model(const fs::path& tree) {
    std::error_code error;
    for (fs::directory_iterator item(tree / "share" / "morvane" / "model", error), end; !error && item != end;
         item.increment(error)) {
        std::error_code kind_error;
        if (item->path().extension() == ".onnx" && item->is_regular_file(kind_error)) return true;
    }
    return false;
}

// A maker who put the model into the installed tree by hand would lose it
// to a package built without one, and the page would then have no model.
Status check_model_kept(const fs::path& package_tree, const fs::path& install_tree) {
    if (holds_model(install_tree) && !holds_model(package_tree))
        return make_error("the package holds no AI model (share/morvane/model/*.onnx) while " + install_tree.string() +
                          " holds one; installing it would remove the model");
    return {};
}

std::string wait_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " seconds";
    return std::to_string(wait.count()) + " ms";
}

// The lock of install_lock_path, held while the descriptor stays open. An
// install that finds it taken polls: flock has no time-out of its own.
Result<FileDescriptor> lock_install(const fs::path& install_tree, std::chrono::milliseconds wait) {
    const fs::path path = install_lock_path(install_tree);
    FileDescriptor lock(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock) {
        const int error = errno;
        return system_error("the update lock " + path.string() + " could not be opened", "open", error);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK)
            return system_error("the update lock " + path.string() + " could not be taken", "flock", error);
        if (std::chrono::steady_clock::now() >= deadline)
            return make_error("another update of " + install_tree.string() + " was still installing after " +
                              wait_text(wait) + "; nothing was changed");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Makes the exchange itself durable. Its failure is not the install's: the
// exchange is done and cannot be taken back, and the staged tree was synced
// before it, so after a power cut the path holds either tree, each whole.
void sync_folder_entries(const fs::path& folder) {
    const FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle) ::fsync(handle.get());
}

// Removes a folder this installer made; a failure leaves only litter beside the tree.
void remove_tree(const fs::path& tree) {
    std::error_code ignored;
    fs::remove_all(tree, ignored);
}

// The start of mkdtemp's template for the folder that holds a new tree beside `tree`.
std::string staging_prefix(const fs::path& tree) { return "." + tree.filename().string() + ".update-"; }

// Folders that earlier installs made from staging_prefix and never removed
// (a power cut, a kill), each as large as an unpacked release. Anything else
// beside the tree is not ours, whatever its name.
void remove_leftovers(const fs::path& tree) {
    const std::string prefix = staging_prefix(tree);
    // glibc's mkdtemp draws the six letters from [A-Za-z0-9], whatever the locale.
    const auto made_by_mkdtemp = [&](const std::string& name) {
        return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
               std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
               });
    };
    std::error_code error;
    for (fs::directory_iterator item(tree.parent_path(), error), end; !error && item != end; item.increment(error)) {
        std::error_code kind_error;
        if (made_by_mkdtemp(item->path().filename().string()) &&
            item->symlink_status(kind_error).type() == fs::file_type::directory)
            remove_tree(item->path());
    }
}

}  // namespace

int exchange_folders(const fs::path& first, const fs::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

Status unpack_package(std::span<const std::uint8_t> package, const fs::path& destination, const UnpackLimits& limits) {
    ArchiveReader reader(archive_read_new());
    ArchiveWriter writer(archive_write_disk_new());
    if (!reader || !writer) return make_error("the archive library could not start");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return make_error("the package is not a .tar.gz: " + archive_text(reader.get()));

    UnpackBudget budget(limits);
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK) return make_error("the package is damaged: " + archive_text(reader.get()));
        MORVANE_TRY(budget.admit(entry));
        MORVANE_TRY(admit_entry(entry, destination));
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return make_error("the package could not be unpacked: " + archive_text(writer.get()));
        MORVANE_TRY(copy_entry_data(reader.get(), writer.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return make_error("the package could not be unpacked: " + archive_text(writer.get()));
        any = true;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return make_error("the package could not be unpacked: " + archive_text(writer.get()));
    if (!any) return make_error("the package is empty");
    return {};
}

int sync_file_system(const fs::path& folder) {
    const FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle) return errno;
    return ::syncfs(handle.get()) == 0 ? 0 : errno;
}

Result<FolderIdentity> folder_identity(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        const int error = errno;
        return system_error(folder.string(), "lstat", error);
    }
    return FolderIdentity{.device = info.st_dev, .inode = info.st_ino};
}

fs::path install_lock_path(const fs::path& install_tree) {
    return install_tree.parent_path() / ("." + install_tree.filename().string() + ".update.lock");
}

Result<InstallOutcome> install_package(std::span<const std::uint8_t> package, const fs::path& install_tree,
                                       const InstallSteps& steps) {
    if (!carries_marker(install_tree))
        return make_error(install_tree.string() + " is not an installed Morvane tree: it holds no " +
                          std::string(install_tree_marker));
    const fs::path parent = install_tree.parent_path();
    if (::access(parent.c_str(), W_OK) != 0 || ::access(install_tree.c_str(), W_OK) != 0)
        return make_error("the install folder " + install_tree.string() +
                          " is not writable by this user; its owner or an administrator must install updates there");
    const FolderIdentity running_tree =
        steps.running_tree ? *steps.running_tree : MORVANE_TRY(folder_identity(install_tree));

    // Held until the staging folder is gone: another install's sweep would
    // otherwise remove this one's staging folder while it unpacks.
    const FileDescriptor lock = MORVANE_TRY(lock_install(install_tree, steps.lock_wait));
    // The other program that held the lock installed the same update (both
    // found it pending): the tree is new already, and another exchange would
    // only install it twice. Nothing failed, so nothing is reported.
    if (MORVANE_TRY(folder_identity(install_tree)) != running_tree) return InstallOutcome::tree_already_replaced;
    // Every install takes the lock first, so no staging folder left beside the
    // tree now belongs to an install that is still running.
    remove_leftovers(install_tree);

    struct stat old_tree {};
    if (::stat(install_tree.c_str(), &old_tree) != 0) {
        const int error = errno;
        return system_error("the install folder " + install_tree.string() + " could not be read", "stat", error);
    }
    std::string pattern = (parent / (staging_prefix(install_tree) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return make_error("no folder for the new version beside " + install_tree.string() + ": " + errno_text(errno));
    const fs::path staged = pattern;

    Status installed = steps.unpack(package, staged, steps.limits);
    // The new tree keeps the old one's access, whatever the package's top
    // entry ("./") said.
    if (installed && ::chmod(staged.c_str(), old_tree.st_mode & 0777) != 0) {
        const int error = errno;
        installed = system_error("the new version could not be given the access of " + install_tree.string(), "chmod",
                                 error);
    }
    if (installed) installed = check_package_tree(staged);
    if (installed) installed = check_model_kept(staged, install_tree);
    // Written to disk before the exchange: after a power cut the exchanged
    // tree would otherwise hold empty or short files.
    if (const int refusal = installed ? steps.sync(staged) : 0; refusal != 0)
        installed = system_error("the new version could not be written to disk", "syncfs", refusal);
    if (installed) {
        // One exchange or nothing: two renames would leave a moment (and after
        // a failure, for good) with no tree where the program starts.
        if (const int refusal = steps.exchange(staged, install_tree); refusal != 0)
            installed = system_error("the file system refused to exchange " + install_tree.string() +
                                         " with the new version in one step",
                                     "renameat2", refusal);
        else
            sync_folder_entries(parent);
    }
    // After the exchange `staged` holds the old tree; otherwise the half-made new one.
    remove_tree(staged);
    if (!installed) return installed.failure();
    return InstallOutcome::installed;
}

}  // namespace platform::updater
