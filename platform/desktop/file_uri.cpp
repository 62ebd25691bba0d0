#include "platform/desktop/file_uri.hpp"

#include <glib.h>

namespace platform {

Result<std::string> file_uri(const std::filesystem::path& path) {
    g_autoptr(GError) error = nullptr;
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        return make_error("cannot make a file address of " + path.string() + ": " + error->message);
    }
    return std::string(uri);
}

}  // namespace platform
