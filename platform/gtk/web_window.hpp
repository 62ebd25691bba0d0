#pragma once
// One top-level window holding one web view.
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/badge.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk/main_thread_check.hpp"
#include "platform/window_shell.hpp"

namespace platform::gtk {

class GtkApp;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    // Main thread only. The window is built but not yet shown (see open()).
    static Result<std::shared_ptr<WebWindow>> create(GtkApp& app, WindowOptions options);

    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Shows the window and loads its start address. Main thread only.
    void open();

    // ---- platform::Window: any thread; the work runs on the main thread ----
    const std::string& label() const override { return options_.label; }
    Status evaluate_script(std::string script) override;
    Status navigate(const Url& url) override;
    Status unminimize() override;
    Status show() override;
    Status set_focus() override;

    // Main thread only.
    WebKitWebView* web_view() const {
        MORVANE_VERIFY_ON_MAIN_THREAD();
        return view_.get();
    }
    GtkWindow* gtk_window() const {
        MORVANE_VERIFY_ON_MAIN_THREAD();
        return GTK_WINDOW(window_.get());
    }
    // The download hook's answer; true when there is no hook.
    bool on_download(DownloadEvent& event) const;

    // Only create() makes one: it builds the widgets the window stands on.
    WebWindow(Badge<WebWindow>, GtkApp& app, WindowOptions options);

private:
    // Runs `action` on the main thread while the window still exists.
    Status on_main(std::function<void(WebWindow&)> action);
    bool allow_navigation(const char* uri) const;
    void ask_new_window(const char* uri) const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);

    GtkApp& app_;
    WindowOptions options_;
    GObjectPtr<GtkWidget> window_;
    GObjectPtr<WebKitWebView> view_;
    bool destroyed_ = false;  // main thread only
};

}  // namespace platform::gtk
