/*
 * Builds a GTK top-level window around one WebKit web view and lets any thread drive it. create()
 * assembles the widgets on the main thread, under the application's menu bar when there is one,
 * and connects GTK and WebKit signals with the raw object as their data. The returned shared
 * pointer deletes the object on the main thread, where the destructor disconnects those handlers.
 * Requests from other threads pass through on_main(), which runs the work at once on the main
 * thread or posts it holding a weak reference, and skips it once the destroy signal has set
 * destroyed_.
 */
#include "platform/gtk/web_window.hpp"

#include <utility>

#include "platform/gtk/app.hpp"
#include "platform/gtk/command_bridge.hpp"
#include "platform/gtk/main_thread_check.hpp"
#include "platform/gtk/menu_bar.hpp"
#include "platform/gtk/x11_time.hpp"

namespace platform::gtk {

namespace {

// The last reference may be dropped on any thread; GTK objects die on the
// main thread. When the loop has ended the window is left to the process's end.
struct DeleteOnMainThread {
    MainThread* main;
    void operator()(WebWindow* window) const {
        if (main->is_current()) {
            std::unique_ptr<WebWindow> owned(window);
            return;
        }
        main->post([window] { std::unique_ptr<WebWindow> owned(window); });
    }
};

// Only a request made on the main thread after destroy receives this error; a posted request for a
// window destroyed meanwhile is dropped without one.
Error window_gone() { return make_error("the window has been closed"); }

}  // namespace

WebWindow::WebWindow(Badge<WebWindow>, GtkApp& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkApp& app, WindowOptions options) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    auto made = std::make_unique<WebWindow>(Badge<WebWindow>{}, app, std::move(options));
    WebWindow& self = *made;
    // The shared pointer exists before any step that can fail, so each early error return below
    // frees the half-built window through DeleteOnMainThread.
    std::shared_ptr<WebWindow> window(made.release(), DeleteOnMainThread{&app.main_thread()});

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                                     "user-content-manager", app.content_manager(), nullptr));
    if (view_widget == nullptr) {
        return make_error("cannot create the web view");
    }
    // g_object_ref_sink turns the view's floating reference into one owned by view_, so the view
    // outlives the reference the container takes and drops.
    self.view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view_widget)));
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (top == nullptr) {
        return make_error("cannot create the window");
    }
    self.window_ = retain(top);  // GTK keeps its own reference until destroy

    GtkWindow* gtk_win = GTK_WINDOW(top);
    gtk_window_set_title(gtk_win, self.options_.title.c_str());
    // The application's menu bar sits above the web view and adds to the
    // window: the sizes asked for are the web view's.
    int bar_height = 0;
    if (const auto& bar = app.menu_bar()) {
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar_widget = create_menu_bar(
            *bar, MenuTargets{gtk_win, self.view_.get(), [&app](const std::string& id) { app.menu_chosen(id); }});
        gtk_box_pack_start(GTK_BOX(column), bar_widget, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), view_widget, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(top), column);
        gtk_widget_show_all(bar_widget);
        gtk_widget_get_preferred_height(bar_widget, nullptr, &bar_height);
    } else {
        gtk_container_add(GTK_CONTAINER(top), view_widget);
    }
    // A default size is set only when both sides are positive; e.g. an inner size of 800x600 under
    // a bar whose natural height is 30 gives a default window size of 800x630.
    if (self.options_.inner_size.width > 0 && self.options_.inner_size.height > 0) {
        gtk_window_set_default_size(gtk_win, self.options_.inner_size.width,
                                    self.options_.inner_size.height + bar_height);
    }
    // A minimum is hinted when either side is asked for; the other side then goes in as 0, plus
    // the bar's height for the height.
    if (self.options_.min_inner_size.width > 0 || self.options_.min_inner_size.height > 0) {
        GdkGeometry hints{};
        hints.min_width = self.options_.min_inner_size.width;
        hints.min_height = self.options_.min_inner_size.height + bar_height;
        gtk_window_set_geometry_hints(gtk_win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(gtk_win, GTK_WIN_POS_CENTER);
    if (app.icon() != nullptr) {
        gtk_window_set_icon(gtk_win, app.icon());
    }
    // WebKit delivers file drops to the page as web drop events by itself;
    // interception means the window takes them instead, so the page sees none.
    if (self.options_.drag_drop_interception) {
        gtk_drag_dest_unset(view_widget);
    }

    // Each handler gets the raw object pointer as its data; the destructor disconnects them by
    // that same pointer, so no signal reaches a deleted window.
    g_signal_connect(top, "delete-event", G_CALLBACK(on_delete), &self);
    g_signal_connect(top, "destroy", G_CALLBACK(on_destroy), &self);
    g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), &self);
    g_signal_connect(view_widget, "create", G_CALLBACK(on_create), &self);
    app.command_bridge().watch(self.view_.get());
    return window;
}

// Either member may still be empty when create() failed part way, hence the checks.
WebWindow::~WebWindow() {
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_.get(), this);
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_.get(), this);
    }
}

void WebWindow::open() {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    gtk_widget_show_all(window_.get());
    // Nothing is loaded at create(); the start address loads only here, after the window is shown.
    webkit_web_view_load_uri(view_.get(), options_.start_url.href().c_str());
}

bool WebWindow::on_download(DownloadEvent& event) const {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    return options_.on_download ? options_.on_download(event) : true;
}

// ---- Requests from any thread ------------------------------------------------------

Status WebWindow::on_main(std::function<void(WebWindow&)> action) {
    // On the main thread the action runs synchronously, so its effect is done when the call
    // returns.
    if (app_.main_thread().is_current()) {
        if (destroyed_) {
            return window_gone();
        }
        action(*this);
        return {};
    }
    // The task keeps only a weak reference, so a queued request neither keeps the window alive nor
    // touches it after deletion; destroyed_ is read there on the main thread, where it is written.
    std::weak_ptr<WebWindow> weak = weak_from_this();
    bool posted = app_.main_thread().post([weak, action = std::move(action)] {
        if (auto self = weak.lock(); self && !self->destroyed_) {
            action(*self);
        }
    });
    // Failing to post is the only error a call from another thread can report.
    if (!posted) {
        return make_error("the event loop no longer takes tasks");
    }
    return {};
}

Status WebWindow::evaluate_script(std::string script) {
    return on_main([script = std::move(script)](WebWindow& self) {
        // The length is passed, so the script is not cut at an embedded NUL; with no callback, the
        // script's result and errors are discarded.
        webkit_web_view_evaluate_javascript(self.view_.get(), script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

Status WebWindow::navigate(const Url& url) {
    // The href string is copied into the task, so the Url need not outlive the call.
    return on_main([href = url.href()](WebWindow& self) { webkit_web_view_load_uri(self.view_.get(), href.c_str()); });
}

Status WebWindow::unminimize() {
    return on_main([](WebWindow& self) { gtk_window_deiconify(self.gtk_window()); });
}

Status WebWindow::show() {
    return on_main([](WebWindow& self) {
        // gtk_widget_show makes a hidden window visible again before present raises it.
        gtk_widget_show(self.window_.get());
        gtk_window_present(self.gtk_window());
    });
}

Status WebWindow::set_focus() {
    // A real server timestamp, not GDK_CURRENT_TIME: window managers refuse
    // to raise a window on a request that looks older than the user's last input.
    return on_main([](WebWindow& self) {
        gtk_window_present_with_time(self.gtk_window(), server_time(self.window_.get()));
    });
}

// ---- Signals (main thread) ------------------------------------------------------------

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    // TRUE stops GTK's default handler, so the window stays open when the app refuses the close;
    // FALSE lets GTK destroy it, which leads to on_destroy.
    return window.app_.close_requested(window) ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    // Set before the app is told, so any request made during window_destroyed already sees the
    // window as gone.
    window.destroyed_ = true;
    window.app_.window_destroyed(window);
}

bool WebWindow::allow_navigation(const char* uri) const {
    // A null URI is parsed as an empty string; any URI that fails to parse is refused.
    auto url = Url::parse(uri != nullptr ? uri : "");
    if (!url) {
        return false;
    }
    // With no hook, every URI that parses is allowed.
    return options_.on_navigation ? options_.on_navigation(*url) : true;
}

void WebWindow::ask_new_window(const char* uri) const {
    // The hook learns of the request; whatever it answers, no second window
    // opens here (the platform and program answers are not supported).
    auto url = Url::parse(uri != nullptr ? uri : "");
    if (url && options_.on_new_window) {
        options_.on_new_window(*url, NewWindowFeatures{});
    }
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    // FALSE leaves response and other decision types to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        window.ask_new_window(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (window.allow_navigation(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    window.ask_new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // Returning nullptr tells WebKit that no view was created, so the request ends here.
    return nullptr;
}

}  // namespace platform::gtk
