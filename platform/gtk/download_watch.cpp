#include "platform/gtk/download_watch.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/gtk/app.hpp"
#include "platform/desktop/download_destination.hpp"
#include "platform/desktop/file_uri.hpp"
#include "platform/desktop/paths.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {

namespace {

// One download from "decide-destination" to "finished". WebKit emits
// "failed" and then "finished" for a download that fails; the hook hears one
// finished event, failure winning.
struct Watch {
    GtkApp* app = nullptr;
    DownloadId id = 0;
    std::weak_ptr<WebWindow> window;
    std::optional<Url> url;
    std::optional<std::filesystem::path> destination;
    bool failed = false;
    bool reported = false;
};

std::string request_uri(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

std::optional<Url> download_url(WebKitDownload* download) {
    auto url = Url::parse(request_uri(download));
    if (!url) {
        return std::nullopt;
    }
    return std::move(*url);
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
    DownloadEvent event(std::in_place_type<DownloadRequested>, DownloadRequested{*watch.url, destination, watch.id});
    if (!window->on_download(event)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const Result<std::string> uri = file_uri(destination);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    watch.destination = destination;
    webkit_download_set_destination(download, uri->c_str());
    return TRUE;
}

// The hook hears only that the save failed; the user reads why here, once.
void report_failure(Watch& watch, WebKitDownload* download, const char* reason) {
    watch.failed = true;
    const std::string what =
        watch.destination ? watch.destination->string() : loggable_address(request_uri(download));
    std::fprintf(stderr, "Morvane: could not save %s: %s\n", what.c_str(), reason);
}

// WebKit reports a destination it could not create as a cancelled load,
// which tells the user nothing; the folder's own refusal says why. Nothing of
// ours cancels a download once its destination is set.
std::string failure_reason(const Watch& watch, const GError* error) {
    if (watch.destination && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        const Status writable = can_make_files_in(watch.destination->parent_path());
        if (!writable) return std::strerror(writable.failure().code);
    }
    const bool told = error != nullptr && error->message != nullptr && error->message[0] != '\0';
    return told ? error->message : "the download failed";
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    report_failure(watch, download, failure_reason(watch, error).c_str());
}

// WebKit writes a page's save straight into its destination and reports
// success even when the file was removed meanwhile (its folder deleted, say):
// the bytes went to a file nobody can reach, which is a failed save.
bool destination_is_gone(const Watch& watch) {
    if (!watch.destination) {
        return false;
    }
    std::error_code error;
    return !std::filesystem::is_regular_file(*watch.destination, error);
}

void on_finished(WebKitDownload* download, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    if (watch.reported) {
        return;
    }
    watch.reported = true;
    if (!watch.failed && destination_is_gone(watch)) {
        report_failure(watch, download, "the file was removed before it was complete");
    }
    auto window = watch.window.lock();
    if (!watch.url) {
        watch.url = download_url(download);
    }
    if (!window || !watch.url) {
        return;
    }
    DownloadEvent event(std::in_place_type<DownloadFinished>,
                        DownloadFinished{*watch.url, watch.destination, !watch.failed, watch.id});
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
    watch->id = app.next_download_id();
    watch->window = window;
    Watch* raw = watch.get();
    g_object_set_data_full(G_OBJECT(download), "morvane-download-watch", watch.release(),
                           [](gpointer w) { std::unique_ptr<Watch>(static_cast<Watch*>(w)); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), raw);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), raw);
}

}  // namespace

// Runs in the page's world, after the page's own click handlers: a save the
// page cancelled stays cancelled. The link is clicked again inside a fresh
// hidden frame, at once, so the address is taken before the page can revoke
// it; the frame goes a minute later, long after its save became a download.
constexpr const char* save_script = R"js((() => {
  window.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[download]") : null;
    if (!link || event.defaultPrevented || !link.href.startsWith("blob:")) return;
    event.preventDefault();
    const frame = document.createElement("iframe");
    frame.hidden = true;
    (document.body ?? document.documentElement).append(frame);
    const copy = frame.contentDocument.createElement("a");
    copy.href = link.href;
    // WebKit turns the name into a header of its web process, where a line
    // feed or carriage return makes the save vanish and a NUL cuts the name
    // short; the shell writes control characters as "_" in any case.
    copy.download = link.download.replace(/[\u0000-\u001f\u007f]/g, "_");
    frame.contentDocument.body.append(copy);
    copy.click();
    setTimeout(() => frame.remove(), 60000);
  });
})();)js";

void add_save_script(WebKitUserContentManager* manager) {
    WebKitUserScript* script = webkit_user_script_new(save_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void watch_downloads(GtkApp& app) {
    g_signal_connect(app.web_context(), "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace platform::gtk
