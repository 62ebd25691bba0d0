#include "platform/gtk/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform/desktop/updater/updater.hpp"
#include "platform/gtk/bridge_wire.hpp"
#include "platform/gtk/command_bridge.hpp"
#include "platform/gtk/download_watch.hpp"
#include "platform/gtk/main_thread_check.hpp"
#include "platform/gtk/message_dialog.hpp"
#include "platform/gtk/page_scheme.hpp"
#include "platform/gtk/test_certificates.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/gtk/window_icon.hpp"

namespace platform::gtk {

namespace {

Error loop_gone() { return make_error("the event loop no longer takes tasks"); }

// The page's side of the command bridge lives in our web-process extension,
// which WebKit loads from this folder into every web process. The folder is
// found beside the running program only, never from a path that a user or a
// page can choose, and must be set before the first web view exists.
Status load_page_bridge(WebKitWebContext* context) {
    auto folder = web_extensions_dir();
    if (!folder) {
        return make_error("cannot find the folder of the running program");
    }
    const std::filesystem::path extension = *folder / bridge_wire::extension_file;
    if (::access(extension.c_str(), R_OK) != 0) {
        return make_error("the page bridge " + extension.string() + " is missing: reinstall Morvane");
    }
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    return {};
}

// The id the session started the program with belongs to this process
// alone: a program it starts (the browser) must not register under it. Taken
// out of the environment before threads of ours that could read it run.
std::string take_autostart_id() {
    const char* id = std::getenv("DESKTOP_AUTOSTART_ID");
    std::string taken = id != nullptr ? id : "";
    ::unsetenv("DESKTOP_AUTOSTART_ID");
    return taken;
}

void register_secure_scheme(WebKitWebContext* context, std::string_view scheme) {
    const std::string name(scheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

}  // namespace

GtkApp::GtkApp(AppParts parts)
    : settings_(std::move(parts.settings)),
      state_(std::move(parts.state)),
      command_handler_(std::move(parts.command_handler)),
      setup_(std::move(parts.setup)),
      window_handler_(std::move(parts.window_handler)),
      menu_handler_(std::move(parts.menu_handler)),
      paths_(settings_.identifier),
      autostart_id_(take_autostart_id()) {}

GtkApp::~GtkApp() = default;

// ---- Windows -------------------------------------------------------------------

WindowHandle GtkApp::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<WebWindow> GtkApp::window_of(WebKitWebView* view) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_) {
        if (window->web_view() == view) {
            return window;
        }
    }
    return nullptr;
}

Result<WindowHandle> GtkApp::create_window(WindowOptions options) {
    if (!main_.is_current()) {
        return make_error("windows are created on the main thread only");
    }
    if (context_ == nullptr) {
        return make_error("the application has not been built");
    }
    if (window(options.label) != nullptr) {
        return make_error("a window with the label `" + options.label + "` already exists");
    }
    std::shared_ptr<WebWindow> window = MORVANE_TRY(WebWindow::create(*this, std::move(options)));
    {
        std::lock_guard lock(windows_mutex_);
        windows_.emplace(window->label(), window);
    }
    window->open();
    return WindowHandle(window);
}

bool GtkApp::close_requested(WebWindow& window) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    auto prevented = std::make_shared<std::atomic<bool>>(false);
    if (window_handler_) {
        window_handler_(window.shared_from_this(), WindowEvent(CloseRequested{[prevented] { prevented->store(true); }}));
    }
    return prevented->load();
}

void GtkApp::window_destroyed(WebWindow& window) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    std::shared_ptr<WebWindow> gone;
    bool last = false;
    {
        std::lock_guard lock(windows_mutex_);
        auto it = windows_.find(window.label());
        if (it != windows_.end() && it->second.get() == &window) {
            gone = std::move(it->second);
            windows_.erase(it);
        }
        last = windows_.empty();
    }
    // Release our reference after the destroy signal has run its course.
    main_.post([gone = std::move(gone)] {});
    if (last && !ending_) {
        request_exit(std::nullopt);
    }
}

void GtkApp::menu_chosen(const std::string& id) {
    if (menu_handler_) menu_handler_(shared_from_this(), MenuEvent{id});
}

// ---- Tasks, dialogs, exit -----------------------------------------------------------

Status GtkApp::run_on_main_thread(Task task) {
    if (!main_.post(std::move(task))) {
        return loop_gone();
    }
    return {};
}

std::future<std::string> GtkApp::show_dialog(MessageDialog dialog) {
    if (!on_main_thread()) {
        // Touching GTK from here would corrupt it; the caller hears the answer
        // of a dialog closed without a choice, and so decides nothing.
        std::fprintf(stderr, "A dialog was requested off the main thread and not shown: \"%s\"\n",
                     dialog.title.c_str());
        std::promise<std::string> none;
        none.set_value("");
        return none.get_future();
    }
    GtkWindow* parent = nullptr;
    GtkWidget* page = nullptr;
    if (auto* owner = dynamic_cast<WebWindow*>(dialog.parent.get()); owner != nullptr) {
        parent = owner->gtk_window();
        page = GTK_WIDGET(owner->web_view());
    }
    return show_message_dialog(dialog, parent, page);
}

void GtkApp::exit(int code) {
    auto self = shared_from_this();
    if (!main_.post([self, code] { self->request_exit(code); })) {
        end_process(code);
    }
}

void GtkApp::request_exit(std::optional<int> code) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    if (ending_) {
        return;  // the loop is already on its way out with an earlier code
    }
    auto prevented = std::make_shared<std::atomic<bool>>(false);
    if (run_handler_) {
        run_handler_(shared_from_this(), RunEvent(ExitRequested{code, [prevented] { prevented->store(true); }}));
    }
    if (prevented->load()) {
        return;
    }
    ending_ = true;
    exit_code_ = code.value_or(0);
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

void GtkApp::end_process(int code) {
    // A second caller (another thread's late exit) waits here until the
    // first has ended the process.
    std::call_once(end_once_, [&] {
        main_.close();
        single_instance_.reset();  // gives up the socket for the next launch
        std::fflush(nullptr);
        // WebKit's web and network processes watch their connection to us and
        // end with it; skipping static destructors avoids tearing WebKit down
        // under its own running threads.
        std::_Exit(code);
    });
    std::abort();  // unreachable: call_once ran or is ending the process
}

[[noreturn]] void GtkApp::run(RunEventHandler handler) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    run_handler_ = std::move(handler);
    auto self = shared_from_this();
    if (setup_) {
        Status status = setup_(self);
        if (!status) {
            std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
            end_process(EXIT_FAILURE);
        }
    }
    if (run_handler_) {
        run_handler_(self, RunEvent(Ready{}));
    }
    if (!ending_) {
        gtk_main();
    }
    end_process(exit_code_);
}

// ---- Desktop services ----------------------------------------------------------------

Status GtkApp::open_url(const std::string& url) {
    if (!opener_enabled_) {
        return make_error("the opener is not registered");
    }
    return opener_.open_url(url);
}

Status GtkApp::reveal(const std::filesystem::path& file) {
    if (!opener_enabled_) {
        return make_error("the opener is not registered");
    }
    return opener_.reveal(file);
}

void GtkApp::enable_deep_links() {
    MainThread* main = &main_;
    deep_links_ = std::make_unique<DeepLinkReceiver>(settings_.deep_link_schemes,
                                                     [main](Task task) { main->post(std::move(task)); });
}

void GtkApp::offer_deep_links(const std::vector<std::string>& args) {
    if (deep_links_) {
        deep_links_->offer(args);
    }
}

Status GtkApp::listen_deep_links(DeepLinkListener listener) {
    if (!deep_links_) {
        return make_error("the deep-link receiver is not registered");
    }
    deep_links_->subscribe(std::move(listener));
    return {};
}

// Settings are fixed once the application is built, so any thread may read them.
std::unique_ptr<UpdaterBuilder> GtkApp::updater_builder() {
    if (!updater_settings_) return updater::make_absent_updater_builder();
    return updater::make_updater_builder(*updater_settings_);
}

// ---- Toolkit -------------------------------------------------------------------------

Status GtkApp::start_toolkit(int& argc, char**& argv) {
    // The main thread holds GLib's default context from here to the process's
    // end, as GApplication does: it is how the thread checks know this thread.
    if (!g_main_context_acquire(g_main_context_default())) {
        return make_error("another thread owns the main loop");
    }
    if (!gtk_init_check(&argc, &argv)) {
        return make_error("cannot open the display");
    }
    if (!settings_.product_name.empty()) {
        g_set_application_name(settings_.product_name.c_str());
    }
    icon_ = window_icon(settings_);
    if (icon_) {
        gtk_window_set_default_icon(icon_.get());
    }

    context_ = webkit_web_context_get_default();
    MORVANE_TRY(load_page_bridge(context_));
    trust_test_certificates(context_);
    register_page_scheme(*this);
    bridge_ = std::make_unique<CommandBridge>(*this);
    register_secure_scheme(context_, local_scheme);
    watch_downloads(*this);

    // Until the program registers its own handler, an outside quit request
    // ends the run the normal way, as it would without us listening.
    const auto unhandled = [this] { request_exit(0); };
    quit_signals_ = std::make_unique<QuitSignals>(unhandled);
    // Both only start asking here; the answers come on the loop.
    session_manager_ =
        std::make_unique<SessionManagerClient>(settings_.desktop_entry, std::move(autostart_id_), unhandled);
    shutdown_watch_ = std::make_unique<ShutdownWatch>(settings_.product_name, unhandled);

    content_manager_ = adopt(webkit_user_content_manager_new());
    add_save_script(content_manager_.get());
    return {};
}

}  // namespace platform::gtk
