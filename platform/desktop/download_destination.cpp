#include "platform/desktop/download_destination.hpp"

#include <string>

#include "platform/log_text.hpp"
#include "platform/standards/url.hpp"

namespace platform {

namespace {

// A suggested name comes from the page or a server: it must not climb out of
// the folder or name the folder itself.
std::string single_component(std::string_view suggested) {
    std::string name(suggested);
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        return "download";
    }
    return name;
}

}  // namespace

std::filesystem::path proposed_destination(const std::optional<std::filesystem::path>& downloads_dir,
                                           const std::filesystem::path& home, std::string_view suggested_name) {
    return downloads_dir.value_or(home) / single_component(suggested_name);
}

std::string loggable_address(std::string_view address) {
    auto url = Url::parse(address);
    return url ? loggable_address(*url) : "a download";
}

}  // namespace platform
