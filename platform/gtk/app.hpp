#pragma once
// The running application over GTK 3 and WebKitGTK 4.1.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/desktop/deep_links.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/desktop/opener.hpp"
#include "platform/desktop/paths.hpp"
#include "platform/desktop/quit_signals.hpp"
#include "platform/desktop/session_manager_client.hpp"
#include "platform/desktop/shutdown_watch.hpp"
#include "platform/desktop/single_instance.hpp"
#include "platform/gtk/task_runtime.hpp"
#include "platform/window_shell.hpp"

namespace platform::gtk {

class WebWindow;
class CommandBridge;

// What the builder hands over to the application.
struct AppParts {
    AppSettings settings;
    StateRegistry state;
    CommandHandler command_handler;
    SetupStep setup;
    WindowEventHandler window_handler;
    MenuEventHandler menu_handler;
};

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
public:
    // Constructed on the main thread, before GTK is initialised.
    explicit GtkApp(AppParts parts);
    ~GtkApp() override;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    // ---- platform::App ----
    const StateRegistry& state() const override { return state_; }
    bool is_main_thread() const override { return main_.is_current(); }
    WindowHandle window(std::string_view label) override;
    Result<WindowHandle> create_window(WindowOptions options) override;
    Status run_on_main_thread(Task task) override;
    void spawn(Task task) override { tasks_.spawn(std::move(task)); }
    std::future<std::string> show_dialog(MessageDialog dialog) override;
    void exit(int code) override;
    Result<std::filesystem::path> app_data_dir() const override { return paths_.app_data_dir(); }
    Result<std::filesystem::path> resource_dir() const override { return paths_.resource_dir(); }
    std::optional<std::filesystem::path> downloads_dir() const override { return paths_.downloads_dir(); }
    Status open_url(const std::string& url) override;
    Status reveal(const std::filesystem::path& file) override;
    Status listen_deep_links(DeepLinkListener listener) override;
    std::unique_ptr<UpdaterBuilder> updater_builder() override;

    // ---- Start-up, in the builder's order ----
    void hold_single_instance(std::unique_ptr<SingleInstance> guard) { single_instance_ = std::move(guard); }
    void enable_deep_links();
    void enable_opener() { opener_enabled_ = true; }
    void enable_updater(UpdaterSettings settings) { updater_settings_ = std::move(settings); }
    // Offers links handed over by a later launch (any thread).
    void offer_deep_links(const std::vector<std::string>& args);
    // Initialises GTK and the web context; an error when there is no display.
    Status start_toolkit(int& argc, char**& argv);
    // The bar every window shows; set during the build, before any window.
    void set_menu_bar(MenuBar bar) { menu_bar_ = std::move(bar); }
    [[noreturn]] void run(RunEventHandler handler);

    // ---- For the backend's own parts (main thread unless said) ----
    MainThread& main_thread() { return main_; }
    TaskRuntime& tasks() { return tasks_; }
    const AppSettings& settings() const { return settings_; }
    const CommandHandler& command_handler() const { return command_handler_; }
    WebKitWebContext* web_context() const { return context_; }
    WebKitUserContentManager* content_manager() const { return content_manager_.get(); }
    CommandBridge& command_bridge() { return *bridge_; }
    GdkPixbuf* icon() const { return icon_.get(); }
    const std::optional<MenuBar>& menu_bar() const { return menu_bar_; }
    // A fresh id for each download of the run.
    DownloadId next_download_id() { return ++downloads_started_; }
    // A custom menu item was chosen.
    void menu_chosen(const std::string& id);
    std::shared_ptr<WebWindow> window_of(WebKitWebView* view);
    // Returns whether the handler cancelled the close.
    bool close_requested(WebWindow& window);
    void window_destroyed(WebWindow& window);

private:
    void request_exit(std::optional<int> code);
    [[noreturn]] void end_process(int code);

    AppSettings settings_;
    StateRegistry state_;
    CommandHandler command_handler_;
    SetupStep setup_;
    WindowEventHandler window_handler_;
    RunEventHandler run_handler_;
    MenuEventHandler menu_handler_;
    std::optional<MenuBar> menu_bar_;

    MainThread main_;
    TaskRuntime tasks_;
    PathResolver paths_;
    Opener opener_;
    bool opener_enabled_ = false;
    std::optional<UpdaterSettings> updater_settings_;
    std::unique_ptr<SingleInstance> single_instance_;
    std::string autostart_id_;  // DESKTOP_AUTOSTART_ID, for the session manager
    std::unique_ptr<DeepLinkReceiver> deep_links_;

    WebKitWebContext* context_ = nullptr;  // WebKit's default context, never freed
    GObjectPtr<WebKitUserContentManager> content_manager_;
    GObjectPtr<GdkPixbuf> icon_;
    std::unique_ptr<CommandBridge> bridge_;
    std::unique_ptr<QuitSignals> quit_signals_;
    std::unique_ptr<SessionManagerClient> session_manager_;
    std::unique_ptr<ShutdownWatch> shutdown_watch_;

    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;

    // Main thread only.
    DownloadId downloads_started_ = 0;
    bool ending_ = false;
    int exit_code_ = 0;
    std::once_flag end_once_;
};

}  // namespace platform::gtk
