#include "shell/src/region.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/file_descriptor.hpp"
#include "shell/src/policy.hpp"

namespace shell {

namespace {

// A key is a few letters; anything longer is no key, so a huge or endless file
// (a device, a pipe) is never read whole.
constexpr std::size_t region_file_limit = 4096;

std::optional<std::string> read_bounded(const std::filesystem::path& path) {
    // Opened without waiting and judged by what was opened: a pipe put in the
    // file's place, even between a check and the open, never holds the
    // guarded action that reads it.
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text(region_file_limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > region_file_limit) return std::nullopt;
    text.resize(filled);
    return text;
}

// Trims Unicode White_Space from both ends; nothing for text that is not UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t first_kept = length;
    std::int32_t last_kept_end = 0;
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return std::nullopt;
        if (!u_isUWhiteSpace(c)) {
            if (first_kept == length) first_kept = start;
            last_kept_end = at;
        }
    }
    if (first_kept == length) return std::string_view{};
    return text.substr(static_cast<std::size_t>(first_kept), static_cast<std::size_t>(last_kept_end - first_kept));
}

}  // namespace

std::optional<std::filesystem::path> region_file(const platform::AppHandle& app) {
    auto folder = app->app_data_dir();
    if (!folder) return std::nullopt;
    return *folder / "region";
}

std::optional<std::string> remembered(const platform::AppHandle& app) {
    const auto path = region_file(app);
    if (!path) return std::nullopt;
    const auto text = read_bounded(*path);
    if (!text) return std::nullopt;
    const auto key = trim_white_space(*text);
    if (!key) return std::nullopt;
    const auto rows = policy::regions(policy::is_stage(app));
    const auto row = std::ranges::find(rows, *key, &policy::Region::key);
    if (row == rows.end()) return std::nullopt;
    return std::string(row->origin);
}

void remember(const platform::AppHandle& app, std::string_view key) {
    const auto path = region_file(app);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    // A new file beside the old one, renamed over it: whatever stands at the
    // path (a link to another file, a pipe, a device) is replaced, never
    // followed or opened, and a crash leaves the old key or the new one.
    // A failure is not reported: without a remembered region the next visit
    // to the patients page signs in again.
    const auto flags =
        static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_ONLY_EXISTING);
    static_cast<void>(
        g_file_set_contents_full(path->c_str(), key.data(), static_cast<gssize>(key.size()), flags, 0666, nullptr));
}

void forget_region(const platform::AppHandle& app) {
    const auto path = region_file(app);
    if (!path) return;
    // Only a file, or a link, is the remembered region. unlink never takes a
    // folder, even one put in the file's place after the look; a failure
    // leaves nothing to report.
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) return;
    static_cast<void>(::unlink(path->c_str()));
}

}  // namespace shell
