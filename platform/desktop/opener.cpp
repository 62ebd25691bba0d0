/*
 * Hands addresses to the desktop without waiting. open_url checks the address and starts its
 * default handler. reveal asks the file manager over the session bus to show the file, and opens
 * the parent folder instead when the bus or the call fails. A heap RevealRequest carries both
 * addresses through the two callbacks, and the last one deletes it.
 */
#include "platform/desktop/opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "platform/desktop/file_uri.hpp"

namespace platform {
namespace {

// A file manager that has not answered in two seconds counts as missing, and the folder is opened
// instead.
constexpr int show_items_timeout_ms = 2000;

struct RevealRequest {
    std::string file_uri;
    std::string folder_uri;
};

void on_launched(GObject*, GAsyncResult* result, gpointer) {
    g_autoptr(GError) error = nullptr;
    // A launch that fails is only logged; the caller has already been told it started.
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        g_debug("opening failed: %s", error->message);
    }
}

void launch_default(const std::string& uri) {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, nullptr);
}

void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result, &error);
    // Any error, the time-out included, falls back to opening the folder.
    if (reply == nullptr) {
        launch_default(request->folder_uri);
    }
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) {
        launch_default(request->folder_uri);
        return;
    }
    const gchar* items[] = {request->file_uri.c_str(), nullptr};
    // The empty second field is the startup ID; the floating variant is consumed by the call.
    GVariant* parameters = g_variant_new("(^ass)", items, "");
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           show_items_timeout_ms, nullptr, on_items_shown, request.release());
}

}  // namespace

Status Opener::open_url(const std::string& url) const {
    g_autoptr(GError) error = nullptr;
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) {
        return make_error(error->message);
    }
    launch_default(url);
    return {};
}

Status Opener::reveal(const std::filesystem::path& file) const {
    // Normalising turns "/a/b/../c" into "/a/c", and a trailing slash leaves no file name, so such
    // a path is refused.
    const std::filesystem::path normal = file.lexically_normal();
    if (!normal.is_absolute() || !normal.has_filename()) {
        return make_error("not an absolute file path: " + file.string());
    }
    // Both addresses are built before any bus work, so a failure returns at once and nothing is
    // left pending.
    auto request = std::make_unique<RevealRequest>(
        RevealRequest{MORVANE_TRY(file_uri(normal)), MORVANE_TRY(file_uri(normal.parent_path()))});
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, request.release());
    return {};
}

}  // namespace platform
