/*
 * Tests shell::leave_guard, which stands before an action. It numbers a check from the answer
 * counter in the shared Shell state, stores a channel sender there, and asks the main window's
 * page by script whether work is unsaved. answer_leave_check passes a reply on only if its number
 * is current. A false reply runs the action, while true, three seconds of silence or a failed
 * script brings the window forward under a Stay/Leave dialog, and only "Leave" runs it; with no
 * window the action runs after the wait. The busy flag blocks a second guard until the action
 * returns. quit and show are also tested.
 */
#include "shell/src/leave_guard.hpp"
#include "shell/src/quit.hpp"
#include "shell/src/show.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shell/config/app_context.hpp"
#include "tests/unit/fake_updater.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/no_new_threads.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bringing a window forward calls it in this order: restore, show, then focus.
const std::vector<std::string> show_calls = {"unminimize", "show", "set_focus"};

// The page gets three seconds to answer. A silent page's dialog must come after
// them, and well before a longer wait would end: the slack above three seconds
// absorbs a loaded two-core machine, yet a five-second wait fails.
constexpr auto leave_check_wait = 3s;
constexpr auto leave_check_wait_ceiling = 4500ms;

// The optional call in the script does nothing when the page has not defined the hook, so such a
// page simply stays silent.
std::string script_for(std::uint32_t request) {
    return "window.__morvaneLeaveCheck?.(" + std::to_string(request) + ")";
}

// Polls `done` until it holds or `timeout` passes.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Records the runs of one guarded action: how many, and whether any ran on
// the main thread.
class ActionLog {
public:
    // The action captures this log and the app. TearDown waits for the guard to end before the
    // fixture, and with it the log, goes away. A run made with a handle other than the app, or
    // made on the main thread, is recorded so TearDown can fail on it.
    shell::Action action(std::shared_ptr<fake::FakeApp> app) {
        return [this, app](const platform::AppHandle& handle) {
            std::lock_guard lock(mutex_);
            ++runs_;
            if (app->on_main_thread()) ran_on_main_ = true;
            if (handle != app) wrong_handle_ = true;
        };
    }
    int runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    bool ran_on_main() const {
        std::lock_guard lock(mutex_);
        return ran_on_main_;
    }
    bool wrong_handle() const {
        std::lock_guard lock(mutex_);
        return wrong_handle_;
    }

private:
    // The mutex is mutable so the const readers can lock it, because actions run on guard threads
    // while the test thread reads.
    mutable std::mutex mutex_;
    int runs_ = 0;
    bool ran_on_main_ = false;
    bool wrong_handle_ = false;
};

// Each test gets a fake app holding the shared Shell state and a context whose product name
// becomes the dialog title. It also gets a window labelled "main" and a running main thread.
class LeaveGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = fake::FakeApp::create();
        app->registry().manage(state);
        auto context = std::make_shared<shell::AppContext>();
        context->config.product_name = "Morvane Preview";
        app->registry().manage(context);
        window = app->add_window("main");
        app->start_main_thread();
    }

    void TearDown() override {
        // Every guard must have ended before the fake drops its state.
        EXPECT_TRUE(eventually([&] { return !state->busy.load(); })) << "a guard never ended";
        // Besides the guard ending, the fake must have seen no main-thread rule broken, and the
        // log must show no action run on the main thread or with the wrong handle.
        EXPECT_EQ(app->main_thread_violations(), std::vector<std::string>{});
        EXPECT_FALSE(log.ran_on_main()) << "an action ran on the main thread";
        EXPECT_FALSE(log.wrong_handle());
        app->shutdown();
    }

    // Every guard started this way records into the fixture's one log.
    void start_guard() { shell::leave_guard(app, log.action(app)); }

    // Each read takes the answer lock for that one expression only.
    std::uint32_t counter() { return state->answer.lock()->counter; }
    bool sender_stored() { return state->answer.lock()->sender.has_value(); }
    bool ended() { return !state->busy.load(); }

    std::shared_ptr<fake::FakeApp> app;
    // The state is created with the fixture so SetUp can register the same object the tests later
    // inspect.
    std::shared_ptr<shell::Shell> state = std::make_shared<shell::Shell>();
    std::shared_ptr<fake::FakeWindow> window;
    ActionLog log;
};

// ---- numbering ---------------------------------------------------------------

struct NumberingCase {
    const char* name;
    std::uint32_t counter_before;
    std::uint32_t request;

    // This lets gtest print a case by its name.
    friend void PrintTo(const NumberingCase& c, std::ostream* out) { *out << c.name; }
};

class LeaveGuardNumbering : public LeaveGuardTest, public ::testing::WithParamInterface<NumberingCase> {};

// The guard adds one to the counter and uses the result as the check's number. The script carries
// that number and the counter keeps it, so an answer with that number runs the action once.
TEST_P(LeaveGuardNumbering, NumbersEachCheckOnFromTheCounterAndWraps) {
    state->answer.lock()->counter = GetParam().counter_before;
    start_guard();

    EXPECT_EQ(window->scripts(), std::vector<std::string>{script_for(GetParam().request)});
    EXPECT_EQ(counter(), GetParam().request);
    // busy is already set when leave_guard returns, before any answer.
    EXPECT_TRUE(state->busy.load());

    shell::answer_leave_check(*state, GetParam().request, false);
    EXPECT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
}

// Unsigned 32-bit arithmetic wraps, so 4294967295 plus one gives 0 for the next check.
INSTANTIATE_TEST_SUITE_P(Counter, LeaveGuardNumbering,
                         ::testing::Values(NumberingCase{"first", 0, 1}, NumberingCase{"next", 41, 42},
                                           NumberingCase{"largest", 4294967294u, 4294967295u},
                                           NumberingCase{"wraps_to_zero", 4294967295u, 0}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// ---- the page answers ------------------------------------------------------------

TEST_F(LeaveGuardTest, NothingUnsavedRunsTheActionWithoutDialogOrShow) {
    // With nothing unsaved, the script is the only window call: there is no restore, show or focus
    // and no dialog, and the sender is gone once the guard ends.
    start_guard();
    shell::answer_leave_check(*state, 1, false);

    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
    EXPECT_TRUE(app->dialogs().empty());
    EXPECT_EQ(window->calls(), std::vector<std::string>{"evaluate_script"});
    EXPECT_FALSE(sender_stored());
}

// The page may answer while the script is still being handed over: the
// sender must already be in place then.
TEST_F(LeaveGuardTest, AnAnswerGivenDuringTheScriptReachesTheGuard) {
    // The callback runs inside evaluate_script, so this answer arrives before leave_guard has
    // returned. The two-second limit is shorter than the three-second wait, so only the answer can
    // have ended the guard.
    window->on_script([&](const std::string& script) {
        ASSERT_EQ(script, shell::leave_check_script(1));
        shell::answer_leave_check(*state, 1, false);
    });
    start_guard();

    ASSERT_TRUE(eventually([&] { return ended(); }, 2s));
    EXPECT_EQ(log.runs(), 1);
    EXPECT_TRUE(app->dialogs().empty());
}

// An answer of true opens the dialog at once. The 2.5-second bound is below the three-second wait,
// so silence could not have brought the dialog.
TEST_F(LeaveGuardTest, UnsavedWorkOpensTheDialogBeforeTheWaitRunsOut) {
    const auto start = Clock::now();
    start_guard();
    shell::answer_leave_check(*state, 1, true);

    // Well short of the three-second wait: the answer itself brings the dialog.
    ASSERT_TRUE(app->wait_for_dialogs(1, 2s));
    EXPECT_LT(Clock::now() - start, 2500ms);
    // The sender is taken out once the answer has arrived.
    EXPECT_FALSE(sender_stored());

    const platform::MessageDialog dialog = app->dialogs().front();
    EXPECT_EQ(dialog.title, "Morvane Preview") << "the title is the context's product name";
    EXPECT_EQ(dialog.message, "Your plan isn't saved yet. Leave anyway?");
    EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Stay", "Leave"}));
    EXPECT_EQ(dialog.level, platform::DialogLevel::info);
    // The dialog is parented to the main window.
    EXPECT_EQ(dialog.parent, window);
    // The window comes forward before the dialog opens over it.
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"evaluate_script", "unminimize", "show", "set_focus"}));

    EXPECT_TRUE(state->busy.load()) << "the guard stays busy while the dialog is open";
    app->answer_dialog("Leave");
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
}

struct DialogAnswerCase {
    const char* name;
    const char* answer;
    int runs;

    friend void PrintTo(const DialogAnswerCase& c, std::ostream* out) { *out << c.name; }
};

class LeaveGuardDialogAnswer : public LeaveGuardTest, public ::testing::WithParamInterface<DialogAnswerCase> {};

// Only the exact button text "Leave" runs the action. An empty answer, a different case, a
// trailing space or a shortened text all count as staying.
TEST_P(LeaveGuardDialogAnswer, OnlyLeaveRunsTheAction) {
    start_guard();
    shell::answer_leave_check(*state, 1, true);
    ASSERT_TRUE(app->wait_for_dialogs(1));

    app->answer_dialog(GetParam().answer);
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(Answers, LeaveGuardDialogAnswer,
                         ::testing::Values(DialogAnswerCase{"leave", "Leave", 1}, DialogAnswerCase{"stay", "Stay", 0},
                                           DialogAnswerCase{"no_answer", "", 0},
                                           DialogAnswerCase{"lower_case_leave", "leave", 0},
                                           DialogAnswerCase{"leave_with_a_space", "Leave ", 0},
                                           DialogAnswerCase{"leave_cut_short", "Leav", 0}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Stay ends the guard without running the action. The next guard numbers its check 2, and a false
// reply then runs the action with no second dialog.
TEST_F(LeaveGuardTest, StayThenTheNextRequestIsGuardedWithTheNextNumber) {
    start_guard();
    shell::answer_leave_check(*state, 1, true);
    ASSERT_TRUE(app->wait_for_dialogs(1));
    app->answer_dialog("Stay");
    ASSERT_TRUE(eventually([&] { return ended(); }));

    start_guard();
    EXPECT_EQ(window->scripts(), (std::vector<std::string>{script_for(1), script_for(2)}));
    shell::answer_leave_check(*state, 2, false);
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
    EXPECT_EQ(app->dialogs().size(), 1u);
}

// ---- silence and stale answers (these wait out the real three seconds) -------------

TEST_F(LeaveGuardTest, SilenceOpensTheDialogAfterThreeSeconds) {
    // With silence, the dialog comes no earlier than three seconds and before 4.5. The sender has
    // been taken out when the wait ends, and the action waits for the user.
    const auto start = Clock::now();
    start_guard();

    ASSERT_TRUE(app->wait_for_dialogs(1, 6s));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, leave_check_wait);
    EXPECT_LT(waited, leave_check_wait_ceiling);
    EXPECT_FALSE(sender_stored());
    EXPECT_EQ(log.runs(), 0);

    app->answer_dialog("Leave");
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
}

// Numbers 9 and 11 are not the current check, so they are dropped and the sender stays for the
// real answer. By the time 10 arrives the wait is over and its sender gone, so it changes nothing.
// The 100 ms pause gives any wrong delivery time to show.
TEST_F(LeaveGuardTest, OlderAndLateAnswersChangeNothing) {
    state->answer.lock()->counter = 9;
    start_guard();  // request 10

    shell::answer_leave_check(*state, 9, false);  // an older check
    shell::answer_leave_check(*state, 11, false);  // not issued yet
    EXPECT_TRUE(sender_stored()) << "a stale answer must not take the sender away";

    ASSERT_TRUE(app->wait_for_dialogs(1, 6s));
    shell::answer_leave_check(*state, 10, false);  // too late: the dialog is up
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(log.runs(), 0);
    EXPECT_TRUE(state->busy.load());

    app->answer_dialog("Stay");
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 0);
    EXPECT_EQ(app->dialogs().size(), 1u);
}

// The fake still records failing window requests, so the call list shows the guard went on through
// the script and the show steps just as it does for a silent page.
TEST_F(LeaveGuardTest, FailingWindowRequestsAreIgnored) {
    window->fail_requests("the web view is gone");
    start_guard();

    // The script never reached a page, so only the dialog can decide.
    ASSERT_TRUE(app->wait_for_dialogs(1, 6s));
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"evaluate_script", "unminimize", "show", "set_focus"}));
    app->answer_dialog("Leave");
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
}

// With no main window the check is still numbered. After the three-second wait the action runs
// directly, with no dialog, and the removed window records no call.
TEST_F(LeaveGuardTest, WithoutAWindowTheActionRunsAfterThreeSecondsWithoutDialog) {
    app->remove_window("main");
    const auto start = Clock::now();
    start_guard();
    EXPECT_EQ(counter(), 1u) << "the check is numbered even with no page to ask";

    ASSERT_TRUE(eventually([&] { return log.runs() == 1; }, 6s));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, leave_check_wait);
    EXPECT_LT(waited, leave_check_wait_ceiling);
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_TRUE(app->dialogs().empty());
    EXPECT_TRUE(window->calls().empty());
}

// ---- one guard at a time -------------------------------------------------------------

TEST_F(LeaveGuardTest, ASecondRequestWhileThePageIsAskedOnlyShowsTheWindow) {
    // A guard started while another is busy starts no check of its own: there is no second script
    // and the counter stays 1. It only brings the window forward, and its action is dropped rather
    // than queued.
    ActionLog second;
    start_guard();
    shell::leave_guard(app, second.action(app));

    EXPECT_EQ(window->calls(), (std::vector<std::string>{"evaluate_script", "unminimize", "show", "set_focus"}));
    EXPECT_EQ(counter(), 1u);
    EXPECT_TRUE(state->busy.load());

    shell::answer_leave_check(*state, 1, false);
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
    EXPECT_EQ(second.runs(), 0);
}

// While the dialog is open, a second request adds one more restore, show and focus and nothing
// else.
TEST_F(LeaveGuardTest, ASecondRequestWhileTheDialogIsOpenOnlyShowsTheWindow) {
    ActionLog second;
    start_guard();
    shell::answer_leave_check(*state, 1, true);
    ASSERT_TRUE(app->wait_for_dialogs(1));

    shell::leave_guard(app, second.action(app));
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"evaluate_script", "unminimize", "show", "set_focus",
                                                         "unminimize", "show", "set_focus"}));
    EXPECT_EQ(counter(), 1u);

    app->answer_dialog("Leave");
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 1);
    EXPECT_EQ(second.runs(), 0);
    EXPECT_EQ(app->dialogs().size(), 1u);
}

// Each way to the action: the page answers nothing unsaved (waiter thread),
// the user chooses "Leave" (answer thread), no window at all (action thread).
enum class ActionPath { page_answers_false, user_leaves, no_window };

// These names serve PrintTo and the generated test names.
const char* name_of(ActionPath path) {
    switch (path) {
    case ActionPath::page_answers_false:
        return "page_answers_false";
    case ActionPath::user_leaves:
        return "user_leaves";
    case ActionPath::no_window:
        return "no_window";
    }
    return "unknown";
}

void PrintTo(ActionPath path, std::ostream* out) { *out << name_of(path); }

class LeaveGuardBusy : public LeaveGuardTest, public ::testing::WithParamInterface<ActionPath> {};

// The action blocks until it is released, and the test reads busy while the action is inside. On
// each path to the action, busy must still be set, so it is cleared only after the action returns.
TEST_P(LeaveGuardBusy, StaysSetUntilTheActionHasReturned) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    // However the test ends, the action is let go and has returned (the guard
    // is no longer busy) before the locals it uses are gone.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& release;
        std::atomic<bool>& busy;
        // Locals are destroyed in reverse order, so let_go's destructor runs before mutex, changed
        // and release go away.
        ~Release() {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            changed.notify_all();
            eventually([&] { return !busy.load(); });
        }
    } let_go{mutex, changed, release, state->busy};
    if (GetParam() == ActionPath::no_window) app->remove_window("main");
    // The action marks itself entered, wakes the test, and waits on the same condition variable
    // until it is released.
    shell::leave_guard(app, [&](const platform::AppHandle&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    switch (GetParam()) {
    case ActionPath::page_answers_false:
        shell::answer_leave_check(*state, 1, false);
        break;
    case ActionPath::user_leaves:
        shell::answer_leave_check(*state, 1, true);
        ASSERT_TRUE(app->wait_for_dialogs(1, 2s));
        app->answer_dialog("Leave");
        break;
    case ActionPath::no_window:
        break;  // the waiter gives up after three seconds
    }
    {
        std::unique_lock lock(mutex);
        // Six seconds covers the three-second wait of the no-window path.
        ASSERT_TRUE(changed.wait_for(lock, 6s, [&] { return entered; }));
    }
    EXPECT_TRUE(state->busy.load());
}

INSTANTIATE_TEST_SUITE_P(Paths, LeaveGuardBusy,
                         ::testing::Values(ActionPath::page_answers_false, ActionPath::user_leaves,
                                           ActionPath::no_window),
                         [](const auto& instance) { return std::string(name_of(instance.param)); });

TEST_F(LeaveGuardTest, ARefusedMainThreadTaskFreesTheGuardAndDropsTheAction) {
    // The fake refuses tasks posted to its main thread, so nothing after the script reaches the
    // window. The guard still ends, with no dialog, no show calls and no action.
    app->refuse_main_tasks(true);
    start_guard();
    shell::answer_leave_check(*state, 1, true);

    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(log.runs(), 0);
    EXPECT_TRUE(app->dialogs().empty());
    EXPECT_EQ(window->calls(), std::vector<std::string>{"evaluate_script"});
}

// The guard's threads are never joined; one that cannot start leaves no way on.
TEST(LeaveGuardDeathTest, AWaiterThatCannotStartStopsTheProgram) {
    // The threadsafe style runs the child in a fresh run of the test binary rather than in a fork
    // of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto app = fake::FakeApp::create();
    auto state = std::make_shared<shell::Shell>();
    app->registry().manage(state);
    // With thread creation forbidden, leave_guard must end the process with code 1 and a message
    // that starts "failed to spawn thread: ". If leave_guard returned instead, _Exit(5) would give
    // a code the expectation rejects.
    const auto guard_without_threads = [&] {
        testing_support::forbid_new_threads();
        shell::leave_guard(app, [](const platform::AppHandle&) {});
        std::_Exit(5);
    };
    EXPECT_EXIT(guard_without_threads(), ::testing::ExitedWithCode(1), "^failed to spawn thread: ");
    app->shutdown();
}

// ---- the answer path on its own -----------------------------------------------------------

struct AnswerCase {
    const char* name;
    std::uint32_t counter;
    bool sender;
    std::uint32_t request;
    bool delivered;

    friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }
};

class AnswerLeaveCheck : public ::testing::TestWithParam<AnswerCase> {};

// An answer reaches the receiver only when its number equals the counter and a sender is stored.
// Answering changes neither the counter nor the sender. Both sends of a matching number are
// queued, true first and then false, and receive_for with zero time does not wait.
TEST_P(AnswerLeaveCheck, ReachesOnlyTheCheckThatIsOpen) {
    const AnswerCase& c = GetParam();
    shell::Shell state;
    auto [sender, receiver] = shell::make_answer_channel();
    state.answer.lock()->counter = c.counter;
    if (c.sender) state.answer.lock()->sender = std::move(sender);

    shell::answer_leave_check(state, c.request, true);
    shell::answer_leave_check(state, c.request, false);  // a repeat reaches it too; the first counts

    const std::optional<bool> received = receiver.receive_for(0ns);
    if (c.delivered) {
        EXPECT_EQ(received, std::optional<bool>(true));
        EXPECT_EQ(receiver.receive_for(0ns), std::optional<bool>(false));
    } else {
        EXPECT_EQ(received, std::nullopt);
    }
    EXPECT_EQ(state.answer.lock()->counter, c.counter);
    EXPECT_EQ(state.answer.lock()->sender.has_value(), c.sender) << "the sender stays in place";
}

// The wrapped and largest cases show that the match is plain equality of numbers.
INSTANTIATE_TEST_SUITE_P(Cases, AnswerLeaveCheck,
                         ::testing::Values(AnswerCase{"current", 5, true, 5, true},
                                           AnswerCase{"older", 5, true, 4, false},
                                           AnswerCase{"newer", 5, true, 6, false},
                                           AnswerCase{"no_check_open", 5, false, 5, false},
                                           AnswerCase{"wrapped", 0, true, 0, true},
                                           AnswerCase{"largest", 4294967295u, true, 4294967295u, true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Leaving the block destroys the receiver. Sending to it afterwards raises no error and leaves the
// sender in place.
TEST(AnswerLeaveCheckGone, ASendToAWaiterThatLeftIsIgnored) {
    shell::Shell state;
    {
        auto [sender, receiver] = shell::make_answer_channel();
        state.answer.lock()->counter = 3;
        state.answer.lock()->sender = std::move(sender);
    }  // the receiving end is gone
    shell::answer_leave_check(state, 3, true);
    EXPECT_TRUE(state.answer.lock()->sender.has_value());
}

// ---- quit ------------------------------------------------------------------------------------

struct QuitCase {
    const char* name;
    bool pending;
    std::optional<std::string> install_error;
    std::string stderr_text;

    friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }
};

class QuitTest : public ::testing::TestWithParam<QuitCase> {};

// quit takes the pending update out of its slot and installs it with the lock released. It then
// exits with code 0 whether or not the install succeeded, and a failed install is reported on
// stderr.
TEST_P(QuitTest, InstallsAPendingUpdateThenExitsWithZero) {
    const QuitCase& c = GetParam();
    auto app = fake::FakeApp::create();
    auto state = std::make_shared<shell::Shell>();
    app->registry().manage(state);

    auto script = std::make_shared<fake::UpdaterScript>();
    script->install_error = c.install_error;
    bool lock_free_during_install = false;
    bool exited_before_install = false;
    script->during_install = [&] {
        exited_before_install = !app->exit_calls().empty();
        // The slot must be empty and its lock free while installing: look
        // from another thread, so a held lock fails the test instead of hanging it.
        auto probe = std::make_shared<std::promise<bool>>();
        // A shared_ptr holds the promise so the detached thread can still set it after this lambda
        // returns.
        std::future<bool> empty = probe->get_future();
        std::thread([state, probe] { probe->set_value(!state->pending_update.lock()->has_value()); }).detach();
        // A probe that has not answered within two seconds means the lock was held, and it counts
        // as a failure rather than a hang.
        lock_free_during_install = empty.wait_for(2s) == std::future_status::ready && empty.get();
    };
    if (c.pending) {
        *state->pending_update.lock() =
            shell::PendingUpdate{.update = std::make_unique<fake::FakeUpdate>(script, "1.0.777"), .package = {1, 2, 3}};
    }

    ::testing::internal::CaptureStderr();
    shell::quit(app);
    const std::string written = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(written, c.stderr_text);
    EXPECT_EQ(app->exit_calls(), std::vector<int>{0});
    EXPECT_FALSE(state->pending_update.lock()->has_value());
    // The script's records are read under its own mutex.
    std::lock_guard lock(script->mutex);
    if (c.pending) {
        EXPECT_EQ(script->installed, std::vector<std::string>{"1.0.777"});
        // The package bytes reach the install unchanged.
        EXPECT_EQ(script->installed_packages, (std::vector<platform::PackageBytes>{{1, 2, 3}}));
        EXPECT_TRUE(lock_free_during_install);
        EXPECT_FALSE(exited_before_install) << "the update must install before the exit";
        EXPECT_EQ(script->released, std::vector<std::string>{"1.0.777"}) << "released after the install";
    } else {
        EXPECT_TRUE(script->installed.empty());
    }
    app->shutdown();
}

// Control characters in the error are written as the escapes \n, \x1b and \r. An error of 1 << 20
// = 1048576 bytes is cut to 1021 bytes followed by a three-byte mark, 1024 bytes of error text in
// all.
INSTANTIATE_TEST_SUITE_P(
    Updates, QuitTest,
    ::testing::Values(QuitCase{"no_update", false, std::nullopt, ""},
                      QuitCase{"update_installs", true, std::nullopt, ""},
                      QuitCase{"install_fails", true, std::string("signature does not match"),
                               "Morvane: the update did not install: signature does not match\n"},
                      // Whatever the error holds, it stays on its one line.
                      QuitCase{"install_error_with_controls", true,
                               std::string("entry \"a\nMorvane: fake line\x1b[2J\r\" refused"),
                               "Morvane: the update did not install: entry \"a\\nMorvane: fake line\\x1b[2J\\r\" "
                               "refused\n"},
                      QuitCase{"install_error_of_a_megabyte", true, std::string(1 << 20, 'e'),
                               "Morvane: the update did not install: " + std::string(1021, 'e') +
                                   "\xE2\x80\xA6\n"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---- show ------------------------------------------------------------------------------------

struct ShowCase {
    const char* name;
    bool window;
    bool failing;

    friend void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }
};

class ShowTest : public ::testing::TestWithParam<ShowCase> {};

// show brings forward only the window labelled "main", calling restore, show and focus in that
// order. When those requests fail, all three are still made. With no main window, show leaves the
// other window untouched.
TEST_P(ShowTest, RestoresShowsAndFocusesInOrder) {
    auto app = fake::FakeApp::create();
    auto other = app->add_window("other");
    std::shared_ptr<fake::FakeWindow> main;
    if (GetParam().window) main = app->add_window("main");
    if (main && GetParam().failing) main->fail_requests("no display");

    shell::show(app);

    if (main) {
        EXPECT_EQ(main->calls(), show_calls);
    }
    EXPECT_TRUE(other->calls().empty()) << "only the window \"main\" comes forward";
    app->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Windows, ShowTest,
                         ::testing::Values(ShowCase{"main_window", true, false},
                                           ShowCase{"failing_requests", true, true},
                                           ShowCase{"no_main_window", false, false}),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
