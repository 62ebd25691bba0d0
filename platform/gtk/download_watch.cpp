#include "platform/gtk/download_watch.hpp"

#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/app.hpp"
#include "platform/desktop/download_destination.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {

namespace {

// One download from "decide-destination" to "finished". WebKit emits
// "failed" and then "finished" for a download that fails; the hook hears one
// finished event, failure winning.
struct Watch {
    GtkApp* app = nullptr;
    std::weak_ptr<WebWindow> window;
    std::optional<Url> url;
    std::optional<std::filesystem::path> destination;
    bool failed = false;
    bool reported = false;
};

std::optional<Url> download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    auto url = Url::parse(uri != nullptr ? uri : "");
    if (!url) {
        return std::nullopt;
    }
    return std::move(*url);
}

std::string file_uri(const std::filesystem::path& path) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    return uri != nullptr ? uri : "";
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    auto window = watch.window.lock();
    watch.url = download_url(download);
    if (!window || !watch.url) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const char* home = g_get_home_dir();
    std::filesystem::path destination =
        proposed_destination(watch.app->downloads_dir(), home != nullptr ? home : "/", suggested != nullptr ? suggested : "");
    DownloadEvent event(std::in_place_type<DownloadRequested>, DownloadRequested{*watch.url, destination});
    if (!window->on_download(event)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const std::string uri = file_uri(destination);
    if (uri.empty()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    watch.destination = destination;
    webkit_download_set_destination(download, uri.c_str());
    return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Watch*>(data)->failed = true; }

void on_finished(WebKitDownload* download, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    if (watch.reported) {
        return;
    }
    watch.reported = true;
    auto window = watch.window.lock();
    if (!watch.url) {
        watch.url = download_url(download);
    }
    if (!window || !watch.url) {
        return;
    }
    DownloadEvent event(std::in_place_type<DownloadFinished>,
                        DownloadFinished{*watch.url, watch.destination, !watch.failed});
    window->on_download(event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    GtkApp& app = *static_cast<GtkApp*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = view != nullptr ? app.window_of(view) : nullptr;
    if (!window) {
        webkit_download_cancel(download);
        return;
    }
    auto watch = std::make_unique<Watch>();
    watch->app = &app;
    watch->window = window;
    Watch* raw = watch.get();
    g_object_set_data_full(G_OBJECT(download), "morvane-download-watch", watch.release(),
                           [](gpointer w) { std::unique_ptr<Watch>(static_cast<Watch*>(w)); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), raw);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), raw);
}

}  // namespace

void watch_downloads(GtkApp& app) {
    g_signal_connect(app.web_context(), "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace platform::gtk
