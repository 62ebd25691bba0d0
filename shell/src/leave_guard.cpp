#include "shell/src/leave_guard.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/config/app_context.hpp"
#include "shell/src/fatal.hpp"
#include "shell/src/show.hpp"

namespace shell {
namespace {

// The page gets this long to answer before the user is asked instead.
constexpr std::chrono::nanoseconds leave_check_timeout = std::chrono::seconds(3);

// The guard's threads are fire-and-forget: nobody joins them, so a thread that
// cannot start leaves no way to carry on and the program stops.
template <class Job>
void spawn_detached(Job&& job) {
    try {
        std::thread(std::forward<Job>(job)).detach();
    } catch (const std::system_error& error) {
        fatal("failed to spawn thread: " + error.code().message());
    }
}

// Waits for the page, on a thread of its own, then acts or hands over to `ask`.
void wait_for_answer(const platform::AppHandle& app, AnswerReceiver receiver, Action action) {
    Shell& shell = app->state<Shell>();
    const std::optional<bool> unsaved = receiver.receive_for(leave_check_timeout);

    // From here on a late answer finds no sender and is dropped.
    shell.answer.lock()->sender.reset();

    // Only a definite "nothing unsaved" skips the question; silence never does.
    if (unsaved.has_value() && !*unsaved) {
        action(app);
        shell.busy.store(false);
        return;
    }
    const platform::Status posted =
        app->run_on_main_thread([app, action = std::move(action)]() mutable { ask(app, std::move(action)); });
    if (!posted) shell.busy.store(false);
}

// The dialog carries the product name as its title, like the window and the menu.
const std::string& product_name(const platform::App& app) {
    return app.state<AppContext>().config.product_name;
}

// A dialog that ends without an answer (its promise broken) counts as "stay".
std::string chosen_button(std::future<std::string>& answer) {
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return {};
    }
}

}  // namespace

std::string leave_check_script(std::uint32_t request) {
    return "window.__morvaneLeaveCheck?.(" + std::to_string(request) + ")";
}

void leave_guard(const platform::AppHandle& app, Action action) {
    Shell& shell = app->state<Shell>();
    if (shell.busy.exchange(true)) {
        show(app);
        return;
    }

    auto [sender, receiver] = make_answer_channel();
    std::uint32_t request = 0;
    {
        auto check = shell.answer.lock();
        check->counter += 1;  // unsigned: wraps to 0 after the largest value
        check->sender = std::move(sender);
        request = check->counter;
    }

    // The sender is in place before the page can possibly answer.
    if (platform::WindowHandle window = app->window("main")) {
        static_cast<void>(window->evaluate_script(leave_check_script(request)));
    }

    spawn_detached([app, receiver = std::move(receiver), action = std::move(action)]() mutable {
        wait_for_answer(app, std::move(receiver), std::move(action));
    });
}

void ask(const platform::AppHandle& app, Action action) {
    platform::WindowHandle window = app->window("main");
    if (!window) {
        spawn_detached([app, action = std::move(action)]() mutable { finish(app, std::move(action), true); });
        return;
    }
    show(app);

    platform::MessageDialog dialog;
    dialog.title = product_name(*app);
    dialog.message = "Your plan isn't saved yet. Leave anyway?";
    dialog.buttons = {"Stay", "Leave"};
    dialog.level = platform::DialogLevel::info;
    dialog.parent = std::move(window);
    std::future<std::string> answer = app->show_dialog(std::move(dialog));

    spawn_detached([app, answer = std::move(answer), action = std::move(action)]() mutable {
        finish(app, std::move(action), chosen_button(answer) == "Leave");
    });
}

void finish(const platform::AppHandle& app, Action action, bool leave) {
    if (leave) action(app);
    app->state<Shell>().busy.store(false);
}

void answer_leave_check(Shell& shell, std::uint32_t request, bool unsaved) {
    auto check = shell.answer.lock();
    if (check->counter == request && check->sender) {
        // The waiter may have stopped listening already; that answer is moot.
        static_cast<void>(check->sender->send(unsaved));
    }
}

}  // namespace shell
