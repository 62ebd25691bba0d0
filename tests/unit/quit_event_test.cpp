// Quit requests from outside: the four-character codes, the reasons that end
// the program at once, the handler's installation, and the signals that feed
// the registry on the main loop.
#include "shell/src/quit_event.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/quit_signals.hpp"
#include "platform/quit_events.hpp"
#include "shell/config/app_context.hpp"
#include "shell/src/leave_guard.hpp"
#include "shell/src/shell_state.hpp"
#include "tests/unit/fake_updater.hpp"
#include "tests/unit/fake_window_shell.hpp"

namespace {

using namespace std::chrono_literals;
namespace qe = platform::quit_events;

// Records the events it is handed.
class RecordingHandler final : public qe::Handler {
public:
    // A null event is stored as nullopt rather than skipped, so a dispatch with no event still
    // adds an entry to the count.
    void handle(const qe::Event* event, qe::Reply*) override {
        events.push_back(event != nullptr ? std::optional<qe::Event>(*event) : std::nullopt);
    }
    // One entry per handle call, in the order the calls arrive.
    std::vector<std::optional<qe::Event>> events;
};

// Each test starts and ends with no quit handler registered.
class QuitEventTest : public ::testing::Test {
protected:
    // Registry::shared() is process-wide, so it is cleared before each test in case an earlier
    // test left a handler behind. The Shell given to the app's registry is the same object the
    // tests later read busy and pending_update from.
    void SetUp() override {
        clear_handler();
        app = fake::FakeApp::create();
        app->registry().manage(state);
        app->registry().manage(std::make_shared<shell::AppContext>());
        window = app->add_window("main");
    }
    // Waits up to five seconds, in 1 ms steps, for busy to drop, so a guarded quit that is still
    // finishing does not fail the check below. The handler is cleared first, so the next test
    // starts empty even if that check fails.
    void TearDown() override {
        clear_handler();
        for (auto until = std::chrono::steady_clock::now() + 5s;
             state->busy.load() && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(state->busy.load()) << "a guard never ended";
        app->shutdown();
    }
    // Registering nullptr for the core_event_class/quit_application pair removes the handler; the
    // QuitSignals test shows that a later dispatch then goes to the fallback.
    static void clear_handler() {
        qe::Registry::shared().set_handler(nullptr, qe::core_event_class, qe::quit_application);
    }

    std::shared_ptr<fake::FakeApp> app;
    // Built at construction, before SetUp, so SetUp can hand this same pointer to the app's
    // registry.
    std::shared_ptr<shell::Shell> state = std::make_shared<shell::Shell>();
    std::shared_ptr<fake::FakeWindow> window;
};

// Each code packs four bytes with the first character in the top byte. The last case traces the
// rule: bytes FF, 00, 01, 80 give 0xFF000180. This proves that a zero byte does not end the code
// early and that high-bit bytes are packed unsigned.
TEST(FourCharCodes, PackTheFirstCharacterMostSignificant) {
    struct Case {
        qe::FourCharCode code;
        std::uint32_t value;
    };
    const Case cases[] = {
        {qe::core_event_class, 0x61657674},  // "aevt"
        {qe::quit_application, 0x71756974},  // "quit"
        {qe::quit_reason, 0x7768793F},       // "why?"
        {qe::log_out, 0x6C6F676F},           // "logo"
        {qe::really_log_out, 0x726C676F},    // "rlgo"
        {qe::restart, 0x72657374},           // "rest"
        {qe::show_restart_dialog, 0x72727374},   // "rrst"
        {qe::shut_down, 0x73687574},             // "shut"
        {qe::show_shutdown_dialog, 0x7273646E},  // "rsdn"
        {qe::four_char_code("\xff\x00\x01\x80"), 0xFF000180},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.value);
}

// name is both the generated test-name suffix and what PrintTo shows. at_once tells whether the
// case must exit at once or go through the leave guard.
struct ReasonCase {
    const char* name;
    std::optional<qe::FourCharCode> reason;  // none: the attribute is absent
    bool at_once;

    // Prints only the name, so a failing case is reported by its label instead of a dump of the
    // struct's bytes.
    friend void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }
};

class QuitReasons : public QuitEventTest, public ::testing::WithParamInterface<ReasonCase> {};

// An at-once reason must exit with code 0 and leave the page, the guard and the pending update
// alone. Every other case must ask the page first and install the update only once the leave check
// has been answered.
TEST_P(QuitReasons, SessionEndsExitAtOnceEverythingElseIsGuarded) {
    const ReasonCase& c = GetParam();
    // The pending update is there so the two paths can be told apart: only the guarded path may
    // install it.
    auto script = std::make_shared<fake::UpdaterScript>();
    *state->pending_update.lock() =
        shell::PendingUpdate{.update = std::make_unique<fake::FakeUpdate>(script, "1.0.777"), .package = {1, 2, 3}};
    // Reads installed under the script's own mutex before checking it.
    const auto update_installed = [&] {
        std::lock_guard lock(script->mutex);
        return !script->installed.empty();
    };

    qe::Event event;
    // The reason attribute is set only when the case has one, so no_reason really has no
    // quit_reason key.
    if (c.reason) event.attributes[qe::quit_reason] = *c.reason;
    // log_out is an at-once value, but it sits under another key, so a handler that read any
    // attribute instead of quit_reason alone would exit at once and fail the guarded cases.
    event.attributes[qe::four_char_code("othr")] = qe::log_out;  // another attribute is no reason
    qe::Reply reply;
    // The reply is filled in beforehand, so the equality below catches any write to it, including
    // clearing it.
    reply.parameters[qe::four_char_code("errs")] = "as sent";
    shell::quit_event::handle_quit(app, &event, &reply);

    EXPECT_EQ(reply.parameters, (std::map<qe::FourCharCode, std::string>{{qe::four_char_code("errs"), "as sent"}}))
        << "the reply is never touched";
    if (c.at_once) {
        // Exactly one exit call, with code 0.
        EXPECT_EQ(app->exit_calls(), std::vector<int>{0});
        EXPECT_TRUE(window->scripts().empty()) << "the page must not be asked";
        EXPECT_FALSE(state->busy.load());
        EXPECT_FALSE(update_installed());
        EXPECT_TRUE(state->pending_update.lock()->has_value());
    } else {
        // The leave check carries id 1, the same id answer_leave_check answers below.
        EXPECT_EQ(window->scripts(), std::vector<std::string>{"window.__morvaneLeaveCheck?.(1)"});
        EXPECT_TRUE(app->exit_calls().empty());
        // Nothing unsaved: the guarded quit installs the update, then exits.
        shell::answer_leave_check(*state, 1, false);
        // wait_for_exit blocks until the guarded quit exits; the update must be installed by then.
        EXPECT_EQ(app->wait_for_exit(), 0);
        EXPECT_TRUE(update_installed());
    }
}

// The six session-end reasons exit at once. Matching is exact: upper-case LOGO, the quit id
// itself, the byte-reversed code and zero all take the guarded path, as does an event with no
// reason at all.
INSTANTIATE_TEST_SUITE_P(
    Reasons, QuitReasons,
    ::testing::Values(ReasonCase{"logo", qe::log_out, true}, ReasonCase{"rlgo", qe::really_log_out, true},
                      ReasonCase{"rest", qe::restart, true}, ReasonCase{"rrst", qe::show_restart_dialog, true},
                      ReasonCase{"shut", qe::shut_down, true}, ReasonCase{"rsdn", qe::show_shutdown_dialog, true},
                      ReasonCase{"no_reason", std::nullopt, false},
                      ReasonCase{"upper_case_LOGO", qe::four_char_code("LOGO"), false},
                      ReasonCase{"quit", qe::quit_application, false},
                      ReasonCase{"byte_swapped_logo", qe::four_char_code("ogol"), false},
                      ReasonCase{"zero", 0, false}),
    [](const ::testing::TestParamInfo<ReasonCase>& param_info) { return std::string(param_info.param.name); });

// With no event and no reply, the quit is handled as a guarded quit with no reason; it is answered
// so that TearDown's busy wait ends.
TEST_F(QuitEventTest, NoEventIsAnOrdinaryQuit) {
    shell::quit_event::handle_quit(app, nullptr, nullptr);
    EXPECT_EQ(window->scripts(), std::vector<std::string>{"window.__morvaneLeaveCheck?.(1)"});
    shell::answer_leave_check(*state, 1, false);
    EXPECT_EQ(app->wait_for_exit(), 0);
}

// Once earlier.reset() runs, the registry holds the only strong reference, so the weak pointer
// expiring proves that install dropped the old handler.
TEST_F(QuitEventTest, InstallReplacesAnEarlierHandler) {
    auto earlier = std::make_shared<RecordingHandler>();
    std::weak_ptr<RecordingHandler> watch = earlier;
    qe::Registry::shared().set_handler(earlier, qe::core_event_class, qe::quit_application);
    earlier.reset();

    shell::quit_event::install(app);
    EXPECT_TRUE(watch.expired()) << "the earlier handler is let go";
    auto installed = qe::Registry::shared().handler(qe::core_event_class, qe::quit_application);
    ASSERT_NE(dynamic_cast<shell::quit_event::QuitHandler*>(installed.get()), nullptr);

    // An event now reaches the guard through the registry; a second install
    // within the process replaces the first again.
    qe::Reply reply;
    // A default-constructed Event is enough to reach the installed QuitHandler, which starts the
    // leave check.
    EXPECT_TRUE(qe::Registry::shared().dispatch(qe::Event{}, reply));
    EXPECT_EQ(window->scripts().size(), 1u);
    shell::quit_event::install(app);
    // A second install registers a new handler object instead of keeping the first one.
    EXPECT_NE(qe::Registry::shared().handler(qe::core_event_class, qe::quit_application), installed);
    // The pending leave check is answered, so the guard ends and TearDown's busy check passes.
    shell::answer_leave_check(*state, 1, false);
    EXPECT_EQ(app->wait_for_exit(), 0);
}

// When install is called off the main thread it must leave the earlier handler in place and
// release the AppHandle it was given, without keeping it alive.
TEST_F(QuitEventTest, InstallOffTheMainThreadRegistersNothingAndLetsTheHandleGo) {
    auto earlier = std::make_shared<RecordingHandler>();
    qe::Registry::shared().set_handler(earlier, qe::core_event_class, qe::quit_application);
    // The count is taken before the thread copies app into an AppHandle, so getting the same count
    // afterwards shows that copy was released.
    const long holders = app.use_count();

    std::thread([handle = platform::AppHandle(app)]() mutable { shell::quit_event::install(std::move(handle)); })
        .join();

    EXPECT_EQ(qe::Registry::shared().handler(qe::core_event_class, qe::quit_application), earlier);
    EXPECT_EQ(app.use_count(), holders);
    qe::Reply reply;
    qe::Registry::shared().dispatch(qe::Event{}, reply);
    // The earlier handler still gets the dispatch, and no leave check reaches the page.
    EXPECT_EQ(earlier->events.size(), 1u);
    EXPECT_TRUE(window->scripts().empty());
}

// A second declare_type with the same name fails, and its error names the taken name. Dispatch
// matches the event id exactly, so a handler for one id is not called for another.
TEST(QuitEventRegistry, TypeNamesAreClaimedOnceAndOtherEventsGoElsewhere) {
    auto& registry = qe::Registry::shared();
    ASSERT_TRUE(registry.declare_type("TestOnlyHandlerType"));
    auto again = registry.declare_type("TestOnlyHandlerType");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the handler type name `TestOnlyHandlerType` is taken");

    auto handler = std::make_shared<RecordingHandler>();
    registry.set_handler(handler, qe::core_event_class, qe::four_char_code("oapp"));
    qe::Reply reply;
    qe::Event quit_event;
    quit_event.event_class = qe::core_event_class;
    quit_event.event_id = qe::four_char_code("odoc");
    EXPECT_FALSE(registry.dispatch(quit_event, reply)) << "no handler for that id";
    EXPECT_TRUE(handler->events.empty());
    // The oapp handler is removed again, because the registry outlives this test.
    registry.set_handler(nullptr, qe::core_event_class, qe::four_char_code("oapp"));
}

// ---- signals -------------------------------------------------------------------------

TEST(QuitSignals, ReachTheRegistryOnTheLoopWithTheirReason) {
    struct Case {
        int signal_number;
        std::optional<qe::FourCharCode> reason;
    };
    // SIGTERM and SIGINT carry no reason attribute; SIGHUP carries log_out.
    const Case cases[] = {{SIGTERM, std::nullopt}, {SIGINT, std::nullopt}, {SIGHUP, qe::log_out}};

    auto handler = std::make_shared<RecordingHandler>();
    qe::Registry::shared().set_handler(handler, qe::core_event_class, qe::quit_application);
    int unhandled = 0;
    {
        // The fallback counts the signals that find no handler. signals lives only for this block.
        platform::QuitSignals signals([&] { ++unhandled; });
        for (const auto& c : cases) {
            handler->events.clear();
            ASSERT_EQ(std::raise(c.signal_number), 0);
            // Right after raise the event has not arrived yet; it comes only from the GLib
            // iterations below, not from inside the signal handler.
            EXPECT_TRUE(handler->events.empty()) << "handled inside the signal handler";
            for (auto until = std::chrono::steady_clock::now() + 5s;
                 handler->events.empty() && std::chrono::steady_clock::now() < until;) {
                // Non-blocking iterations of the default context, for up to five seconds, until
                // the event is delivered.
                g_main_context_iteration(nullptr, FALSE);
            }
            ASSERT_EQ(handler->events.size(), 1u) << c.signal_number;
            // Safe to dereference: the signal path delivers a real event, never a null one.
            const auto& event = *handler->events[0];
            EXPECT_EQ(event.event_class, qe::core_event_class);
            EXPECT_EQ(event.event_id, qe::quit_application);
            EXPECT_EQ(event.attribute(qe::quit_reason), c.reason) << c.signal_number;
        }

        // With no handler registered, the fallback runs instead.
        qe::Registry::shared().set_handler(nullptr, qe::core_event_class, qe::quit_application);
        // With the handler removed, this SIGINT goes to the fallback, which must run exactly once.
        ASSERT_EQ(std::raise(SIGINT), 0);
        for (auto until = std::chrono::steady_clock::now() + 5s;
             unhandled == 0 && std::chrono::steady_clock::now() < until;) {
            g_main_context_iteration(nullptr, FALSE);
        }
        EXPECT_EQ(unhandled, 1);
    }
}

}  // namespace
