#pragma once
// A window shell for unit tests: records what the shell's code asks of the
// platform and lets the test play the platform's part (pump main-thread tasks,
// answer dialogs, wait for an exit). Every method is thread-safe.
//
// Main thread: by default the thread that created the app; `run_main_tasks()`
// pumps the queue there. `start_main_thread()` hands the role to a dedicated
// thread that runs tasks as they come. Main-thread-only calls made from
// another thread are recorded in `main_thread_violations()` and refused as the
// GTK backend refuses them.
//
// Hooks, listeners and tasks often hold an application handle, which makes a
// cycle through the app; `shutdown()` breaks it (the fixture's TearDown).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/window_shell.hpp"

namespace fake {

using namespace std::chrono_literals;

class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    platform::Status evaluate_script(std::string script) override;
    platform::Status navigate(const platform::Url& url) override;
    platform::Status unminimize() override;
    platform::Status show() override;
    platform::Status set_focus() override;

    // Every request in order, by method name ("evaluate_script", "navigate",
    // "unminimize", "show", "set_focus").
    std::vector<std::string> calls() const;
    std::vector<std::string> scripts() const;
    std::vector<std::string> navigations() const;  // hrefs
    // From now on every request is recorded and then answers this error.
    void fail_requests(std::string error);
    // Runs with each evaluated script, as a page that answers at once would.
    void on_script(std::function<void(const std::string&)> page);

private:
    platform::Status record(std::string call);

    const std::string label_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> scripts_;
    std::vector<std::string> navigations_;
    std::optional<std::string> failure_;
    std::function<void(const std::string&)> page_;
};

// Records the one answer a call should get; a second answer is recorded too,
// so a test can see it.
class FakeResponder final : public platform::Responder {
public:
    enum class Kind { null, bytes, file, error };
    struct Answer {
        Kind kind = Kind::null;
        platform::Bytes bytes;
        std::string error;
        std::thread::id thread;
        const std::uint8_t* data = nullptr;  // the buffer that arrived, to check for copies
        std::string file_name;               // a file answer's name; `bytes` holds what it read
    };

    void resolve_null() override;
    void resolve_bytes(std::vector<std::uint8_t> body) override;
    void resolve_file(platform::FileDescriptor file, std::string name) override;
    void reject(std::string error) override;

    std::vector<Answer> answers() const;
    // The first answer, waiting up to `timeout` for it.
    std::optional<Answer> wait(std::chrono::milliseconds timeout = 5s) const;

private:
    void record(Answer answer);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Answer> answers_;
};

class FakeApp final : public platform::App, public std::enable_shared_from_this<FakeApp> {
public:
    enum class SpawnMode { thread, inline_now };

    static std::shared_ptr<FakeApp> create();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;
    ~FakeApp() override;

    // ---- platform::App ----
    const platform::StateRegistry& state() const override { return registry_; }
    using platform::App::state;
    bool is_main_thread() const override { return on_main_thread(); }
    platform::WindowHandle window(std::string_view label) override;
    platform::Result<platform::WindowHandle> create_window(platform::WindowOptions options) override;
    platform::Status run_on_main_thread(platform::Task task) override;
    void spawn(platform::Task task) override;
    std::future<std::string> show_dialog(platform::MessageDialog dialog) override;
    void exit(int code) override;
    platform::Result<std::filesystem::path> app_data_dir() const override;
    platform::Result<std::filesystem::path> resource_dir() const override;
    std::optional<std::filesystem::path> downloads_dir() const override;
    platform::Status open_url(const std::string& url) override;
    platform::Status reveal(const std::filesystem::path& file) override;
    platform::Status listen_deep_links(platform::DeepLinkListener listener) override;
    std::unique_ptr<platform::UpdaterBuilder> updater_builder() override;

    // ---- set-up by the test (before other threads use the app) ----
    platform::StateRegistry& registry() { return registry_; }
    void set_app_data_dir(std::optional<std::filesystem::path> dir);
    void set_resource_dir(std::optional<std::filesystem::path> dir);  // nothing: "unknown path"
    void set_downloads_dir(std::optional<std::filesystem::path> dir);
    void set_spawn_mode(SpawnMode mode);
    // Where updater builders come from; without one every build fails.
    void set_updater(std::function<std::unique_ptr<platform::UpdaterBuilder>()> factory);

    // ---- windows ----
    std::shared_ptr<FakeWindow> add_window(std::string label);
    void remove_window(std::string_view label);
    std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;
    std::vector<platform::WindowOptions> created_windows() const;
    void fail_create_window(std::string error);

    // ---- main thread ----
    void refuse_main_tasks(bool refuse);
    // Runs queued tasks (and those they queue) on the calling thread, which
    // counts as the main thread meanwhile. Answers how many ran.
    std::size_t run_main_tasks();
    std::size_t pending_main_tasks() const;
    void start_main_thread();
    void stop_main_thread();
    bool on_main_thread() const;
    std::vector<std::string> main_thread_violations() const;

    // ---- task runtime ----
    // Waits until every spawned task has ended.
    bool wait_spawned_idle(std::chrono::milliseconds timeout = 5s) const;
    std::size_t spawned_count() const;

    // ---- dialogs ----
    std::vector<platform::MessageDialog> dialogs() const;
    bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
    // Answers the oldest dialog still open with the label of a button ("" for none).
    bool answer_dialog(std::string label);

    // ---- exit ----
    std::vector<int> exit_calls() const;
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 5s) const;

    // ---- opener ----
    void fail_opener(std::string error);
    std::vector<std::string> opened_urls() const;
    std::vector<std::filesystem::path> revealed() const;

    // ---- deep links ----
    void fail_deep_links(std::string error);
    std::size_t deep_link_listener_count() const;
    // Notifies every listener with `payload` on the calling thread.
    void deliver_deep_links(const std::string& payload);

    // Stops the dedicated main thread, waits for spawned tasks and drops
    // everything that may hold an application handle.
    void shutdown();

private:
    FakeApp();
    // Records a call made off the main thread; false for such a call.
    bool note_main_thread_only(const char* operation);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    platform::StateRegistry registry_;

    std::vector<std::shared_ptr<FakeWindow>> windows_;
    std::vector<platform::WindowOptions> created_;
    std::optional<std::string> create_failure_;

    std::deque<platform::Task> main_tasks_;
    bool refuse_tasks_ = false;
    std::thread::id main_thread_;
    std::thread main_runner_;
    bool main_runner_stop_ = false;
    std::vector<std::string> violations_;

    SpawnMode spawn_mode_ = SpawnMode::thread;
    std::size_t spawned_ = 0;
    std::size_t spawned_running_ = 0;

    std::vector<platform::MessageDialog> dialogs_;
    std::deque<std::promise<std::string>> open_dialogs_;

    std::vector<int> exits_;

    std::optional<std::filesystem::path> app_data_dir_;
    std::optional<std::filesystem::path> resource_dir_;
    std::optional<std::filesystem::path> downloads_dir_;

    std::optional<std::string> opener_failure_;
    std::vector<std::string> opened_urls_;
    std::vector<std::filesystem::path> revealed_;

    std::optional<std::string> deep_link_failure_;
    std::vector<platform::DeepLinkListener> deep_link_listeners_;

    std::function<std::unique_ptr<platform::UpdaterBuilder>()> updater_factory_;
};

// Records the builder chain in order; `build` gives a FakeApp that shares the
// registered state. There is no event loop: `run` throws.
class FakeAppBuilder final : public platform::AppBuilder {
public:
    FakeAppBuilder& single_instance(platform::SingleInstanceCallback callback) override;
    FakeAppBuilder& deep_link() override;
    FakeAppBuilder& opener() override;
    FakeAppBuilder& updater(platform::UpdaterSettings settings) override;
    platform::StateRegistry& state() override;
    FakeAppBuilder& menu(platform::MenuBuilder builder) override;
    FakeAppBuilder& on_menu_event(platform::MenuEventHandler handler) override;
    FakeAppBuilder& invoke_handler(platform::CommandHandler handler) override;
    FakeAppBuilder& setup(platform::SetupStep step) override;
    FakeAppBuilder& on_window_event(platform::WindowEventHandler handler) override;
    platform::Result<platform::AppHandle> build(platform::AppSettings settings) override;
    [[noreturn]] void run(platform::RunEventHandler handler) override;

    // Steps in order: "single_instance", "deep_link", "opener", "updater", "state",
    // "menu", "on_menu_event", "invoke_handler", "setup", "on_window_event", "build".
    std::vector<std::string> steps;
    platform::SingleInstanceCallback single_instance_callback;
    platform::MenuBuilder menu_builder;
    platform::MenuEventHandler menu_handler;
    // What the menu builder gave during `build`, which it fails with its error.
    std::optional<platform::MenuBar> menu_bar;
    platform::CommandHandler command_handler;
    platform::SetupStep setup_step;
    platform::WindowEventHandler window_event_handler;
    std::optional<platform::AppSettings> settings;
    std::optional<platform::UpdaterSettings> updater_settings;
    std::optional<std::string> build_error;  // set to make build fail
    std::shared_ptr<FakeApp> app;             // what build gave

private:
    platform::StateRegistry registry_;
};

// A call as the bridge would hand it to the command handler.
platform::Invoke make_invoke(const std::shared_ptr<FakeApp>& app, std::string command,
                             platform::InvokeArgs args,
                             const std::shared_ptr<FakeResponder>& responder);

}  // namespace fake
