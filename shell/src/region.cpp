#include "shell/src/region.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/standards/url.hpp"
#include "shell/src/policy.hpp"

namespace shell {

namespace {

// A key is a few letters; anything longer is no key, so a huge or endless file
// (a device, a pipe) is never read whole.
constexpr std::size_t region_file_limit = 4096;

std::optional<std::string> read_bounded(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(region_file_limit + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > region_file_limit) return std::nullopt;
    return text;
}

bool valid_utf8(std::string_view text) { return platform::utf8_lossy(text) == text; }

// Decodes one code point at `at`; the text is known to be valid UTF-8.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    return value;
}

// Unicode's White_Space property.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    const std::size_t end = text.size();
    std::size_t first_kept = end;
    std::size_t last_kept_end = 0;
    for (std::size_t at = 0, length = 0; at < end; at += length) {
        if (!white_space(code_point_at(text, at, length))) {
            if (first_kept == end) first_kept = at;
            last_kept_end = at + length;
        }
    }
    if (first_kept == end) return {};
    return text.substr(first_kept, last_kept_end - first_kept);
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
    if (!text || !valid_utf8(*text)) return std::nullopt;
    const std::string_view key = trim_white_space(*text);
    const auto rows = policy::regions(policy::is_stage(app));
    const auto row = std::ranges::find(rows, key, &policy::Region::key);
    if (row == rows.end()) return std::nullopt;
    return std::string(row->origin);
}

void remember(const platform::AppHandle& app, std::string_view key) {
    const auto path = region_file(app);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    std::ofstream file(*path, std::ios::binary | std::ios::trunc);
    file.write(key.data(), static_cast<std::streamsize>(key.size()));
}

void forget_region(const platform::AppHandle& app) {
    const auto path = region_file(app);
    if (!path) return;
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

}  // namespace shell
