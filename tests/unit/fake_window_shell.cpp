/*
 * Implements the test doubles for the window shell: FakeWindow and FakeResponder record requests
 * and answers, FakeApp plays the platform, and FakeAppBuilder records the builder chain. Each
 * object guards its records with its own non-recursive mutex. FakeApp notifies one condition
 * variable, changed_, on each state change the tests wait on. Callbacks such as page hooks, tasks,
 * listeners and updater factories are copied under the lock and called after releasing it, so they
 * can call back into the same object. shutdown releases what may hold an app handle, so cycles
 * through the app can end.
 */
#include "tests/unit/fake_window_shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace fake {

namespace {

// An empty optional means success; a set one becomes an error with that text.
platform::Status failure_or_ok(const std::optional<std::string>& failure) {
    if (failure) return platform::make_error(*failure);
    return {};
}

}  // namespace

// ---- FakeWindow ---------------------------------------------------------------

platform::Status FakeWindow::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    // The call is logged before the failure check, so calls() lists failed requests too.
    return failure_or_ok(failure_);
}

// The script is stored and the page hook runs before "evaluate_script" enters calls_, so any
// window request the hook makes appears in calls() ahead of it.
platform::Status FakeWindow::evaluate_script(std::string script) {
    std::function<void(const std::string&)> page;
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
        page = page_;
    }
    // Runs without mutex_, which is not recursive, so the hook may call back into this window.
    if (page) page(script);
    return record("evaluate_script");
}

void FakeWindow::on_script(std::function<void(const std::string&)> page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

platform::Status FakeWindow::navigate(const platform::Url& url) {
    {
        std::lock_guard lock(mutex_);
        // Stored as href text before record runs, so a failed navigate is still listed.
        navigations_.push_back(url.href());
    }
    return record("navigate");
}

platform::Status FakeWindow::unminimize() { return record("unminimize"); }
platform::Status FakeWindow::show() { return record("show"); }
platform::Status FakeWindow::set_focus() { return record("set_focus"); }

std::vector<std::string> FakeWindow::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeWindow::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::vector<std::string> FakeWindow::navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
}

void FakeWindow::fail_requests(std::string error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

// ---- FakeResponder --------------------------------------------------------------

void FakeResponder::record(Answer answer) {
    // Stamped with the answering thread, so a test can check which thread resolved the call.
    answer.thread = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // Wakes wait(), whose predicate reads answers_ under the lock.
    changed_.notify_all();
}

void FakeResponder::resolve_null() { record(Answer{}); }

void FakeResponder::resolve_bytes(std::vector<std::uint8_t> body) {
    Answer answer;
    answer.kind = Kind::bytes;
    // The buffer address is taken before body moves into bytes, so data shows where the body that
    // arrived lived, for a test to compare with its own buffer.
    answer.data = body.data();
    answer.bytes = std::move(body);
    record(std::move(answer));
}

void FakeResponder::resolve_file(platform::FileDescriptor file, std::string name) {
    Answer answer;
    answer.kind = Kind::file;
    answer.file_name = std::move(name);
    // What the page would read: the whole file from its start, whatever the offset.
    std::uint8_t chunk[65536];
    // pread reads from offset 0 and leaves the descriptor's own offset unchanged. A 100000-byte
    // file gives 65536, then 34464, then 0, which ends the loop. A read error (-1) ends it too.
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(file.get(), chunk, sizeof chunk, offset);
        if (got <= 0) break;
        answer.bytes.insert(answer.bytes.end(), chunk, chunk + got);
        offset += got;
    }
    record(std::move(answer));
}

void FakeResponder::reject(std::string error) {
    Answer answer;
    answer.kind = Kind::error;
    answer.error = std::move(error);
    record(std::move(answer));
}

std::vector<FakeResponder::Answer> FakeResponder::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::optional<FakeResponder::Answer> FakeResponder::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Gives the first answer even when several arrived; nullopt only if none came within timeout.
    if (!changed_.wait_for(lock, timeout, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
}

// ---- FakeApp --------------------------------------------------------------------

FakeApp::FakeApp() : main_thread_(std::this_thread::get_id()) {}

std::shared_ptr<FakeApp> FakeApp::create() {
    // The constructor is private so that every app lives in a shared_ptr, as
    // the shell's handles expect.
    return std::shared_ptr<FakeApp>(new FakeApp());
}

FakeApp::~FakeApp() {
    stop_main_thread();
}

bool FakeApp::on_main_thread() const {
    std::lock_guard lock(mutex_);
    // main_thread_ changes while run_main_tasks or the dedicated runner holds the role, hence the
    // lock.
    return std::this_thread::get_id() == main_thread_;
}

bool FakeApp::note_main_thread_only(const char* operation) {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == main_thread_) return true;
    // Records the operation name, so main_thread_violations lists refused calls in order.
    violations_.emplace_back(operation);
    return false;
}

std::vector<std::string> FakeApp::main_thread_violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

platform::WindowHandle FakeApp::window(std::string_view label) {
    return fake_window(label);
}

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& window) { return window->label() == label; });
    // The first window with the label wins. An unknown label gives a null pointer, which window
    // passes on as its handle.
    return it == windows_.end() ? nullptr : *it;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(std::string label) {
    // Built before the lock is taken; labels are not checked for duplicates.
    auto window = std::make_shared<FakeWindow>(std::move(label));
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
    return window;
}

void FakeApp::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
}

platform::Result<platform::WindowHandle> FakeApp::create_window(platform::WindowOptions options) {
    // Refused off the main thread, as the GTK backend refuses it.
    if (!note_main_thread_only("create_window")) {
        return platform::make_error("windows are created on the main thread only");
    }
    std::lock_guard lock(mutex_);
    // Options are recorded even when create_failure_ makes the call fail.
    created_.push_back(options);
    if (create_failure_) return platform::make_error(*create_failure_);
    auto window = std::make_shared<FakeWindow>(options.label);
    // Added to windows_, so window(label) finds a created window later.
    windows_.push_back(window);
    return platform::WindowHandle(window);
}

std::vector<platform::WindowOptions> FakeApp::created_windows() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void FakeApp::fail_create_window(std::string error) {
    std::lock_guard lock(mutex_);
    create_failure_ = std::move(error);
}

// ---- main thread ----

platform::Status FakeApp::run_on_main_thread(platform::Task task) {
    {
        std::lock_guard lock(mutex_);
        // A refused task is never queued, so it never runs.
        if (refuse_tasks_) return platform::make_error("the event loop takes no more tasks");
        main_tasks_.push_back(std::move(task));
    }
    // Wakes the dedicated runner, which waits on changed_ for a nonempty queue.
    changed_.notify_all();
    return {};
}

void FakeApp::refuse_main_tasks(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_tasks_ = refuse;
}

std::size_t FakeApp::run_main_tasks() {
    std::size_t ran = 0;
    // The previous main thread is restored afterwards, so the calling thread holds the role only
    // while pumping.
    std::thread::id previous;
    {
        std::lock_guard lock(mutex_);
        previous = main_thread_;
        main_thread_ = std::this_thread::get_id();
    }
    // Pops one task per pass and runs it unlocked, so a task can queue more tasks, which this loop
    // also runs. With three queued tasks where the first queues one more, it returns 4.
    for (;;) {
        platform::Task task;
        {
            std::lock_guard lock(mutex_);
            if (main_tasks_.empty()) break;
            task = std::move(main_tasks_.front());
            main_tasks_.pop_front();
        }
        task();
        ++ran;
    }
    std::lock_guard lock(mutex_);
    main_thread_ = previous;
    return ran;
}

std::size_t FakeApp::pending_main_tasks() const {
    std::lock_guard lock(mutex_);
    return main_tasks_.size();
}

void FakeApp::start_main_thread() {
    std::lock_guard guard(mutex_);
    // A second call while the runner exists does nothing.
    if (main_runner_.joinable()) return;
    main_runner_stop_ = false;
    // The runner holds mutex_ except while running a task, and claims the main-thread role for its
    // thread. The stop flag is checked before the queue, so tasks still queued at stop are not
    // run.
    main_runner_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        main_thread_ = std::this_thread::get_id();
        for (;;) {
            changed_.wait(lock, [&] { return main_runner_stop_ || !main_tasks_.empty(); });
            if (main_runner_stop_) return;
            platform::Task task = std::move(main_tasks_.front());
            main_tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // release what the task holds before taking the lock
            lock.lock();
        }
    });
}

void FakeApp::stop_main_thread() {
    std::thread runner;
    {
        std::lock_guard lock(mutex_);
        if (!main_runner_.joinable()) return;
        main_runner_stop_ = true;
        // Moved out under the lock, so a second stop_main_thread sees no runner and returns.
        runner = std::move(main_runner_);
    }
    changed_.notify_all();
    // Joining a thread from itself throws std::system_error, so a runner that stops itself is
    // detached instead.
    if (runner.get_id() == std::this_thread::get_id()) {
        runner.detach();  // the last handle went away on the main thread itself
        return;
    }
    runner.join();
}

// ---- task runtime ----

void FakeApp::set_spawn_mode(SpawnMode mode) {
    std::lock_guard lock(mutex_);
    spawn_mode_ = mode;
}

void FakeApp::spawn(platform::Task task) {
    SpawnMode mode;
    {
        std::lock_guard lock(mutex_);
        mode = spawn_mode_;
        ++spawned_;
        // Counted before the task starts, so wait_spawned_idle cannot report idle before a
        // just-spawned task has run.
        ++spawned_running_;
    }
    // The worker holds the app until its count is settled, so the app cannot
    // be destroyed under it.
    auto self = shared_from_this();
    auto body = [self, task = std::move(task)]() mutable {
        task();
        // The task's captures are released before the count drops, so once wait_spawned_idle
        // returns true no ended task still holds what it captured.
        task = nullptr;
        {
            std::lock_guard lock(self->mutex_);
            --self->spawned_running_;
        }
        self->changed_.notify_all();
    };
    // inline_now runs the task on the caller before spawn returns; otherwise a detached thread
    // runs it.
    if (mode == SpawnMode::inline_now) {
        body();
        return;
    }
    std::thread(std::move(body)).detach();
}

bool FakeApp::wait_spawned_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return spawned_running_ == 0; });
}

std::size_t FakeApp::spawned_count() const {
    std::lock_guard lock(mutex_);
    return spawned_;
}

// ---- dialogs ----

std::future<std::string> FakeApp::show_dialog(platform::MessageDialog dialog) {
    std::promise<std::string> answer;
    // Refused off the main thread, as the GTK backend refuses it: no dialog,
    // and the answer of one closed without a choice.
    if (!note_main_thread_only("show_dialog")) {
        answer.set_value("");
        return answer.get_future();
    }
    auto future = answer.get_future();
    {
        std::lock_guard lock(mutex_);
        // The dialog and its promise are queued together. answer_dialog takes promises oldest
        // first, while dialogs_ keeps every dialog ever shown, so wait_for_dialogs counts shown
        // dialogs, not open ones.
        dialogs_.push_back(std::move(dialog));
        open_dialogs_.push_back(std::move(answer));
    }
    changed_.notify_all();
    return future;
}

std::vector<platform::MessageDialog> FakeApp::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

bool FakeApp::wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return dialogs_.size() >= count; });
}

bool FakeApp::answer_dialog(std::string label) {
    std::promise<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        if (open_dialogs_.empty()) return false;
        answer = std::move(open_dialogs_.front());
        open_dialogs_.pop_front();
    }
    // Fulfilled outside the lock; false is returned only when no dialog was open.
    answer.set_value(std::move(label));
    return true;
}

// ---- exit ----

void FakeApp::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        // Only records the code and nothing stops, so a test reads exit_calls or waits with
        // wait_for_exit, which gives the first code.
        exits_.push_back(code);
    }
    changed_.notify_all();
}

std::vector<int> FakeApp::exit_calls() const {
    std::lock_guard lock(mutex_);
    return exits_;
}

std::optional<int> FakeApp::wait_for_exit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !exits_.empty(); })) return std::nullopt;
    return exits_.front();
}

// ---- paths ----

void FakeApp::set_app_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    app_data_dir_ = std::move(dir);
}

void FakeApp::set_resource_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    resource_dir_ = std::move(dir);
}

void FakeApp::set_downloads_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    downloads_dir_ = std::move(dir);
}

platform::Result<std::filesystem::path> FakeApp::app_data_dir() const {
    std::lock_guard lock(mutex_);
    // A path never set, or reset to nullopt, answers "unknown path"; downloads_dir gives the empty
    // optional instead.
    if (!app_data_dir_) return platform::make_error("unknown path");
    return *app_data_dir_;
}

platform::Result<std::filesystem::path> FakeApp::resource_dir() const {
    std::lock_guard lock(mutex_);
    if (!resource_dir_) return platform::make_error("unknown path");
    return *resource_dir_;
}

std::optional<std::filesystem::path> FakeApp::downloads_dir() const {
    std::lock_guard lock(mutex_);
    return downloads_dir_;
}

// ---- opener ----

void FakeApp::fail_opener(std::string error) {
    std::lock_guard lock(mutex_);
    opener_failure_ = std::move(error);
}

platform::Status FakeApp::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_urls_.push_back(url);
    // The URL is recorded even when opener_failure_ makes the call fail; reveal does the same with
    // files.
    return failure_or_ok(opener_failure_);
}

platform::Status FakeApp::reveal(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    revealed_.push_back(file);
    return failure_or_ok(opener_failure_);
}

std::vector<std::string> FakeApp::opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
}

std::vector<std::filesystem::path> FakeApp::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
}

// ---- deep links ----

void FakeApp::fail_deep_links(std::string error) {
    std::lock_guard lock(mutex_);
    deep_link_failure_ = std::move(error);
}

platform::Status FakeApp::listen_deep_links(platform::DeepLinkListener listener) {
    std::lock_guard lock(mutex_);
    // A failing registration does not keep the listener.
    if (deep_link_failure_) return platform::make_error(*deep_link_failure_);
    deep_link_listeners_.push_back(std::move(listener));
    return {};
}

std::size_t FakeApp::deep_link_listener_count() const {
    std::lock_guard lock(mutex_);
    return deep_link_listeners_.size();
}

void FakeApp::deliver_deep_links(const std::string& payload) {
    std::vector<platform::DeepLinkListener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Copied so listeners run unlocked; a listener added during delivery is not called with
        // this payload.
        listeners = deep_link_listeners_;
    }
    for (const auto& listener : listeners) listener(payload);
}

// ---- updater ----

namespace {

// Used when no factory is set: timeout is ignored and every build fails.
class AbsentUpdaterBuilder final : public platform::UpdaterBuilder {
public:
    AbsentUpdaterBuilder& timeout(std::chrono::seconds) override { return *this; }
    platform::Result<std::unique_ptr<platform::Updater>> build() override {
        return platform::make_error("no updater is registered");
    }
};

}  // namespace

void FakeApp::set_updater(std::function<std::unique_ptr<platform::UpdaterBuilder>()> factory) {
    std::lock_guard lock(mutex_);
    updater_factory_ = std::move(factory);
}

std::unique_ptr<platform::UpdaterBuilder> FakeApp::updater_builder() {
    std::function<std::unique_ptr<platform::UpdaterBuilder>()> factory;
    {
        std::lock_guard lock(mutex_);
        factory = updater_factory_;
    }
    // The factory is called unlocked, so it may call back into the app.
    if (!factory) return std::make_unique<AbsentUpdaterBuilder>();
    return factory();
}

// ---- teardown ----

void FakeApp::shutdown() {
    // The runner stops first so no main task runs while state is swapped out, then spawned tasks
    // get up to five seconds to end.
    stop_main_thread();
    wait_spawned_idle();
    std::deque<platform::Task> tasks;
    std::vector<platform::WindowOptions> created;
    std::vector<platform::DeepLinkListener> listeners;
    std::deque<std::promise<std::string>> open_dialogs;
    platform::StateRegistry registry;
    std::function<std::unique_ptr<platform::UpdaterBuilder>()> updater_factory;
    {
        std::lock_guard lock(mutex_);
        // Swapped out rather than cleared under the lock, because destroying tasks, listeners, the
        // registry or the factory may call into the app, which needs mutex_.
        tasks.swap(main_tasks_);
        created.swap(created_);
        listeners.swap(deep_link_listeners_);
        open_dialogs.swap(open_dialogs_);
        std::swap(registry, registry_);
        updater_factory_.swap(updater_factory);
        windows_.clear();
    }
    // Unanswered dialogs answer "no button", so threads waiting on them end.
    for (auto& answer : open_dialogs) answer.set_value("");
    // Everything swapped out is released here, outside the lock.
}

// ---- FakeAppBuilder ---------------------------------------------------------------

FakeAppBuilder& FakeAppBuilder::single_instance(platform::SingleInstanceCallback callback) {
    // Every builder method appends its name to steps, so tests can check the call order; a
    // repeated call appends again and its handler replaces the earlier one.
    steps.emplace_back("single_instance");
    single_instance_callback = std::move(callback);
    return *this;
}

FakeAppBuilder& FakeAppBuilder::deep_link() {
    steps.emplace_back("deep_link");
    return *this;
}

FakeAppBuilder& FakeAppBuilder::opener() {
    steps.emplace_back("opener");
    return *this;
}

FakeAppBuilder& FakeAppBuilder::updater(platform::UpdaterSettings registered) {
    steps.emplace_back("updater");
    updater_settings = std::move(registered);
    return *this;
}

platform::StateRegistry& FakeAppBuilder::state() {
    steps.emplace_back("state");
    // Each call returns the same registry, which build later assigns to the app.
    return registry_;
}

FakeAppBuilder& FakeAppBuilder::menu(platform::MenuBuilder builder) {
    steps.emplace_back("menu");
    menu_builder = std::move(builder);
    return *this;
}

FakeAppBuilder& FakeAppBuilder::on_menu_event(platform::MenuEventHandler handler) {
    steps.emplace_back("on_menu_event");
    menu_handler = std::move(handler);
    return *this;
}

FakeAppBuilder& FakeAppBuilder::invoke_handler(platform::CommandHandler handler) {
    steps.emplace_back("invoke_handler");
    command_handler = std::move(handler);
    return *this;
}

FakeAppBuilder& FakeAppBuilder::setup(platform::SetupStep step) {
    steps.emplace_back("setup");
    setup_step = std::move(step);
    return *this;
}

FakeAppBuilder& FakeAppBuilder::on_window_event(platform::WindowEventHandler handler) {
    steps.emplace_back("on_window_event");
    window_event_handler = std::move(handler);
    return *this;
}

platform::Result<platform::AppHandle> FakeAppBuilder::build(platform::AppSettings app_settings) {
    steps.emplace_back("build");
    // Step and settings are recorded before build_error is checked, so a failing build still shows
    // both.
    settings = std::move(app_settings);
    if (build_error) return platform::make_error(*build_error);
    app = FakeApp::create();
    app->registry() = registry_;
    if (menu_builder) {
        // The menu builder gets the new app. If it fails, build returns its error with app already
        // set and menu_bar unchanged.
        auto bar = menu_builder(app);
        if (!bar) return platform::make_error(bar.error());
        menu_bar = std::move(*bar);
    }
    return platform::AppHandle(app);
}

void FakeAppBuilder::run(platform::RunEventHandler) {
    // run never returns normally, matching its [[noreturn]] declaration; tests drive the app
    // directly.
    throw std::logic_error("the fake window shell has no event loop");
}

platform::Invoke make_invoke(const std::shared_ptr<FakeApp>& app, std::string command,
                             platform::InvokeArgs args,
                             const std::shared_ptr<FakeResponder>& responder) {
    platform::Invoke invoke;
    invoke.command = std::move(command);
    invoke.args = std::move(args);
    // Every call made here comes from the window and webview labeled "main".
    invoke.window_label = "main";
    invoke.webview_label = "main";
    invoke.app = app;
    invoke.responder = responder;
    return invoke;
}

}  // namespace fake
