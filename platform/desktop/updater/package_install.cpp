#include "platform/desktop/updater/package_install.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string archive_text(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown archive error";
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

Status admit_entry(archive_entry* entry, const fs::path& destination) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto path = inside_path(name);
    if (!path) return make_error("the package entry \"" + name + "\" would leave the install tree");
    // The top of the tree can only be a folder: anything else would take the
    // staged folder's place, and a link there resolves from the folder above.
    if (*path == "." && (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) != AE_IFDIR))
        return make_error("the package entry \"" + name + "\" would replace the install tree");

    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
        const auto target = inside_path(hardlink);
        if (!target || *target == ".")
            return make_error("the package entry \"" + name + "\" links outside the install tree");
        // A hard link to a symbolic link is that link again, under a name
        // that may sit at another depth: its target must hold from there too.
        if (const auto linked = symlink_target(destination / *target); linked && !link_stays_inside(*path, *linked))
            return make_error("the package entry \"" + name + "\" links outside the install tree");
        archive_entry_set_hardlink(entry, (destination / *target).c_str());
    } else {
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
            break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(*path, target))
                return make_error("the package entry \"" + name + "\" links outside the install tree");
            break;
        }
        default:
            return make_error("the package entry \"" + name + "\" is not a file, folder or link");
        }
    }
    archive_entry_set_pathname(entry, (destination / *path).c_str());
    // No set-user or set-group programs, and the files belong to the installer.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    return {};
}

Status check_tree(const fs::path& tree) {
    struct stat info {};
    const fs::path program = tree / "bin" / "morvane";
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
        return make_error("the package holds no program bin/morvane");
    return {};
}

// Removes a folder this installer made; a failure leaves only litter beside the tree.
void remove_tree(const fs::path& tree) {
    std::error_code ignored;
    fs::remove_all(tree, ignored);
}

Status swap_trees(const fs::path& staged, const fs::path& install_root, const fs::path& parent) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_root.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int exchange_error = errno;
    if (exchange_error != EINVAL && exchange_error != ENOSYS)
        return make_error("the install tree " + install_root.string() + " could not be replaced: " +
                          errno_text(exchange_error));

    // Filesystems without an atomic exchange: move the old tree aside, then
    // the new one in, and move the old one back if that fails.
    const fs::path aside = parent / ("." + install_root.filename().string() + ".previous");
    remove_tree(aside);
    if (std::rename(install_root.c_str(), aside.c_str()) != 0)
        return make_error("the install tree " + install_root.string() + " could not be moved aside: " +
                          errno_text(errno));
    if (std::rename(staged.c_str(), install_root.c_str()) != 0) {
        const int error = errno;
        std::rename(aside.c_str(), install_root.c_str());
        return make_error("the new install tree could not be moved into place: " + errno_text(error));
    }
    std::rename(aside.c_str(), staged.c_str());
    return {};
}

}  // namespace

Result<fs::path> install_root_of(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    if (bin.filename() != "bin" || bin.parent_path().empty())
        return make_error("the program " + executable.string() + " is not in the bin folder of an install tree");
    return bin.parent_path();
}

Status unpack_package(std::span<const std::uint8_t> package, const fs::path& destination) {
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

    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK) return make_error("the package is damaged: " + archive_text(reader.get()));
        MORVANE_TRY(admit_entry(entry, destination));
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return make_error("the package could not be unpacked: " + archive_text(writer.get()));
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return make_error("the package could not be unpacked: " + archive_text(writer.get()));
        }
        if (read != ARCHIVE_EOF) return make_error("the package is damaged: " + archive_text(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return make_error("the package could not be unpacked: " + archive_text(writer.get()));
        any = true;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return make_error("the package could not be unpacked: " + archive_text(writer.get()));
    if (!any) return make_error("the package is empty");
    return {};
}

Status install_package(std::span<const std::uint8_t> package, const fs::path& install_root) {
    const fs::path parent = install_root.parent_path();
    if (::access(parent.c_str(), W_OK) != 0 || ::access(install_root.c_str(), W_OK) != 0)
        return make_error("the install folder " + install_root.string() +
                          " is not writable by this user; its owner or an administrator must install updates there");

    std::string pattern = (parent / ("." + install_root.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return make_error("no folder for the new version beside " + install_root.string() + ": " + errno_text(errno));
    const fs::path staged = pattern;
    // mkdtemp makes a private folder; the new tree keeps the old one's access.
    struct stat old_root {};
    if (::stat(install_root.c_str(), &old_root) == 0) ::chmod(staged.c_str(), old_root.st_mode & 0777);

    Status installed = unpack_package(package, staged);
    if (installed) installed = check_tree(staged);
    if (installed) installed = swap_trees(staged, install_root, parent);
    // After a swap `staged` holds the old tree; otherwise the half-made new one.
    remove_tree(staged);
    return installed;
}

}  // namespace platform::updater
