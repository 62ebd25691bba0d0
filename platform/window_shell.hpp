#pragma once
// The window shell: the only way the shell's code reaches windows, web views,
// the event loop and the desktop. The GTK backend (platform/gtk) implements it
// for the product; tests/unit/fake_window_shell implements it for unit tests.
//
// Threads: every method may be called from any thread unless it says
// "main thread only"; the backend carries the work over to the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/answer_limits.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/menu.hpp"
#include "platform/result.hpp"
#include "platform/state_registry.hpp"
#include "platform/updater.hpp"
#include "platform/standards/url.hpp"

namespace platform {

class App;
using AppHandle = std::shared_ptr<App>;
using Task = std::function<void()>;

// ---- Local page scheme ----------------------------------------------------

// The scheme and host at which the embedded page is served.
inline constexpr std::string_view local_scheme = "morvane-app";
inline constexpr std::string_view local_host = "localhost";
inline constexpr std::string_view local_origin = "morvane-app://localhost";

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, Content-Type included
    std::vector<std::uint8_t> body;
};

// Answers one request of the local scheme from its address and the web
// view's origin. Runs on a task-runtime worker, never on the main thread.
using SchemeHandler = std::function<SchemeResponse(std::string_view address, std::string_view origin)>;

// ---- Windows ----------------------------------------------------------------

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // Hands a script to the web view; it runs later and its value is dropped.
    virtual Status evaluate_script(std::string script) = 0;
    virtual Status navigate(const Url& url) = 0;
    virtual Status unminimize() = 0;
    virtual Status show() = 0;
    // Focuses the window and makes the application the active one.
    virtual Status set_focus() = 0;
};
using WindowHandle = std::shared_ptr<Window>;

struct Size {
    int width = 0;
    int height = 0;
};

enum class NewWindowAnswer { platform_opens, program_opens, deny };

struct NewWindowFeatures {
    std::optional<Size> size;
};

// Names one download for the whole run, the same in its two events. One
// address saved several times is several downloads, each with its own id.
using DownloadId = std::uint64_t;

struct DownloadRequested {
    Url url;
    // Where the file will be written; the hook may replace it.
    std::filesystem::path& destination;
    DownloadId id = 0;
};

struct DownloadFinished {
    Url url;
    std::optional<std::filesystem::path> path;
    bool success = false;
    DownloadId id = 0;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

using NavigationHook = std::function<bool(const Url&)>;
using NewWindowHook = std::function<NewWindowAnswer(const Url&, const NewWindowFeatures&)>;
// Answers whether the download may go ahead (only the requested event uses it).
using DownloadHook = std::function<bool(DownloadEvent&)>;

struct WindowOptions {
    std::string label;
    Url start_url;
    std::string title;
    Size inner_size;
    Size min_inner_size;
    bool drag_drop_interception = true;
    NavigationHook on_navigation;
    NewWindowHook on_new_window;
    DownloadHook on_download;
};

// ---- Dialogs ------------------------------------------------------------------

enum class DialogLevel { info, warning, error };

struct MessageDialog {
    std::string title;
    std::string message;
    // Custom button labels in order; the first is the default button.
    std::vector<std::string> buttons;
    DialogLevel level = DialogLevel::info;
    WindowHandle parent;  // shown without a parent when empty
};

// ---- Page commands ------------------------------------------------------------

// Exactly one answer reaches the page per call. Safe from any thread; later
// answers after the first are ignored.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve_null() = 0;
    virtual void resolve_bytes(std::vector<std::uint8_t> body) = 0;
    // Answers with the whole content of an open regular file, which the page
    // reads itself: the bytes never pass through this process. A file that is
    // not regular or is larger than max_answer_file_bytes is refused on the
    // page's side with "{name}: {error}".
    virtual void resolve_file(FileDescriptor file, std::string name) = 0;
    virtual void reject(std::string error) = 0;
};
using ResponderHandle = std::shared_ptr<Responder>;

using Bytes = std::vector<std::uint8_t>;
// A call's arguments: a JSON value (normally an object) or a raw bytes payload.
using InvokeArgs = std::variant<nlohmann::json, Bytes>;

struct Invoke {
    std::string command;
    InvokeArgs args;
    std::string window_label;
    std::string webview_label;
    AppHandle app;
    ResponderHandle responder;
};

// Returns whether the handler recognised the command. A handler that returns
// false leaves the call unanswered and the bridge rejects it with
// "Command {name} not found".
using CommandHandler = std::function<bool(Invoke&)>;

// The caller of a command, classified by the address of the frame that calls.
struct Caller {
    bool local = false;
    std::string address;  // the calling frame's full address (remote callers)
};

// Decides, before any handler, whether a call is admitted.
using AccessCheck = std::function<bool(std::string_view command, std::string_view window_label,
                                       std::string_view webview_label, const Caller& caller)>;

// ---- Application events ---------------------------------------------------------

struct CloseRequested {
    std::function<void()> prevent_close;
};
using WindowEvent = std::variant<CloseRequested>;

struct ExitRequested {
    std::optional<int> code;
    std::function<void()> prevent_exit;
};
struct Ready {};
using RunEvent = std::variant<Ready, ExitRequested>;

using WindowEventHandler = std::function<void(const WindowHandle&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
using SetupStep = std::function<Status(const AppHandle&)>;
// A second launch's arguments and working folder.
using SingleInstanceCallback =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
// One notification per batch of opened deep links; the payload is a JSON array of URL texts.
using DeepLinkListener = std::function<void(const std::string& payload)>;
// Describes the application's menu bar; called once, on the main thread, while
// the application is built. Its error fails the build.
using MenuBuilder = std::function<Result<MenuBar>(const AppHandle&)>;
// Main thread, once for every chosen custom item.
using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

// ---- The running application ------------------------------------------------------

class App {
public:
    virtual ~App() = default;

    // The state registry, read-only once the application is built.
    virtual const StateRegistry& state() const = 0;
    // Whether the caller runs on the thread of the event loop.
    virtual bool is_main_thread() const = 0;
    template <class T>
    T& state() const {
        return state().get<T>();
    }

    virtual WindowHandle window(std::string_view label) = 0;
    // Main thread only; an error on another thread.
    virtual Result<WindowHandle> create_window(WindowOptions options) = 0;

    // Queues a task on the main thread; an error when the loop takes no more tasks.
    virtual Status run_on_main_thread(Task task) = 0;
    // Runs a task on a worker of the task runtime.
    virtual void spawn(Task task) = 0;

    // Main thread only: shows the dialog and returns at once. The future gives
    // the label of the chosen button, or an empty text when none was chosen;
    // asked on another thread, no dialog is shown and the text is empty at once.
    virtual std::future<std::string> show_dialog(MessageDialog dialog) = 0;

    // Asks the event loop to end with `code`; the process then exits with it.
    virtual void exit(int code) = 0;

    // Path resolver. Errors carry the text "unknown path".
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    virtual Result<std::filesystem::path> resource_dir() const = 0;
    virtual std::optional<std::filesystem::path> downloads_dir() const = 0;

    // Opener.
    virtual Status open_url(const std::string& url) = 0;
    virtual Status reveal(const std::filesystem::path& file) = 0;

    // Deep-link receiver: subscribes a listener to opened links.
    virtual Status listen_deep_links(DeepLinkListener listener) = 0;

    // A fresh updater builder seeded from the registered settings; without a
    // registered updater its build fails.
    virtual std::unique_ptr<UpdaterBuilder> updater_builder() = 0;
};

// ---- Building -----------------------------------------------------------------

// What the window shell needs of the application context.
struct AppSettings {
    std::string identifier;     // names the data folder and the single-instance socket
    std::string product_name;   // the program's name shown by the desktop
    std::string desktop_entry;  // the installed desktop entry's id, by which the session manager knows the program
    std::vector<std::string> deep_link_schemes;
    SchemeHandler local_scheme;
    AccessCheck access_check;
    // The default window icon: 8-bit RGBA.
    std::uint32_t icon_width = 0;
    std::uint32_t icon_height = 0;
    std::vector<std::uint8_t> icon_rgba;
};

class AppBuilder {
public:
    virtual ~AppBuilder() = default;

    // Facilities, initialised in the order of registration when built.
    virtual AppBuilder& single_instance(SingleInstanceCallback callback) = 0;
    virtual AppBuilder& deep_link() = 0;
    virtual AppBuilder& opener() = 0;
    virtual AppBuilder& updater(UpdaterSettings settings) = 0;

    // The state registry; values are keyed by type.
    virtual StateRegistry& state() = 0;

    // The menu bar belongs to the application; every window shows it.
    virtual AppBuilder& menu(MenuBuilder builder) = 0;
    virtual AppBuilder& on_menu_event(MenuEventHandler handler) = 0;

    virtual AppBuilder& invoke_handler(CommandHandler handler) = 0;
    virtual AppBuilder& setup(SetupStep step) = 0;
    virtual AppBuilder& on_window_event(WindowEventHandler handler) = 0;

    // Builds the application. A second launch hands over to the running
    // instance here and ends the process with status 0.
    virtual Result<AppHandle> build(AppSettings settings) = 0;

    // Runs the event loop on the main thread and ends the process with the
    // code of the exit request that ended it.
    [[noreturn]] virtual void run(RunEventHandler handler) = 0;
};

}  // namespace platform
