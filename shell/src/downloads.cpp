#include "shell/src/downloads.hpp"

#include <map>
#include <optional>
#include <ranges>
#include <system_error>
#include <utility>

#include "platform/standards/url.hpp"
#include "shell/src/policy.hpp"
#include "shell/src/shell_state.hpp"

namespace shell {

namespace {

// Any entry counts, following links; a path that cannot be inspected is absent.
bool entry_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void on_requested(const platform::AppHandle& app, platform::DownloadRequested& requested) {
    auto& shell = app->state<Shell>();
    // Held across the whole search, so two requests never pick the same name
    // before either file exists.
    auto downloads = shell.downloads.lock();
    // Without a usable Downloads folder the file goes where the window shell
    // proposed (the home folder), still under a free name: a save never
    // replaces a file that is already there.
    const std::filesystem::path folder = app->downloads_dir().value_or(requested.destination.parent_path());
    requested.destination = policy::download_path(folder, download_file_name(requested.destination),
                                                  std::views::values(*downloads), entry_exists);
    (*downloads)[requested.id] = requested.destination;
}

void on_finished(const platform::AppHandle& app, const platform::DownloadFinished& finished) {
    auto& shell = app->state<Shell>();
    std::optional<std::filesystem::path> recorded;
    {
        auto downloads = shell.downloads.lock();
        auto entry = downloads->find(finished.id);
        if (entry != downloads->end()) {
            recorded = std::move(entry->second);
            downloads->erase(entry);
        }
    }
    if (!finished.success) return;
    const auto& file = finished.path ? finished.path : recorded;
    if (file) (void)app->reveal(*file);  // a file moved meanwhile is nobody's concern
}

}  // namespace

std::string download_file_name(const std::filesystem::path& proposal) {
    std::string name = platform::utf8_lossy(proposal.filename().native());
    bool plain = !name.empty() && name != "." && name != ".." &&
                 name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
    if (!plain) return "download";
    // A line feed or another control character in a file name breaks every
    // listing and script that meets it; the file still lands, under a name
    // that shows.
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '_';
    }
    return name;
}

bool download(const platform::AppHandle& app, platform::DownloadEvent& event) {
    std::visit(
        [&](auto& happened) {
            using Event = std::decay_t<decltype(happened)>;
            if constexpr (std::is_same_v<Event, platform::DownloadRequested>) {
                on_requested(app, happened);
            } else {
                on_finished(app, happened);
            }
        },
        event);
    return true;
}

}  // namespace shell
