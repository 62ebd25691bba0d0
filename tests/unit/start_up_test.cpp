// Start-up: the builder chain's order, the settings handed to the window
// shell, the setup step's window, the close and exit interception, and the
// context thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/src/context_thread.hpp"
#include "shell/src/leave_guard.hpp"
#include "shell/src/quit_event.hpp"
#include "shell/src/setup.hpp"
#include "shell/src/shell_state.hpp"
#include "shell/src/start_up.hpp"
#include "tests/unit/fake_updater.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/no_new_threads.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Without the "updater" entry unless asked: the setup step would otherwise
// start an update thread that outlives the test.
std::shared_ptr<shell::AppContext> test_context(bool with_updater = false) {
    // An empty asset table is enough here; local-scheme requests then fail, as the settings test
    // expects.
    auto context = shell::build_app_context(shell::AssetTable{});
    EXPECT_TRUE(context) << context.error();
    if (!with_updater) context->config.plugins.erase("updater");
    return std::make_shared<shell::AppContext>(std::move(context).value());
}

// Waits until the guard in progress has ended (its threads hold the state).
bool wait_until_idle(const shell::Shell& state) {
    // Polls the busy flag every millisecond for up to five seconds, and returns true once no guard
    // is in progress.
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (!state.busy.load()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        // assemble records each registration on the builder, which is what AssemblesInOrder
        // compares.
        shell::assemble(builder, context, slot);
        auto built = builder.build(shell::app_settings(context));
        ASSERT_TRUE(built);
        // The slot receives the built application only after build has succeeded.
        slot->app = *built;
        app = builder.app;
    }
    // Shutdown waits for any guard still in progress, whose threads hold the state. A wait that
    // fails still lets the shutdown run.
    void TearDown() override {
        if (app) {
            EXPECT_TRUE(wait_until_idle(app->state<shell::Shell>()));
            app->shutdown();
        }
    }

    // Each test gets a new context without the updater entry.
    std::shared_ptr<shell::AppContext> context = test_context();
    std::shared_ptr<shell::AppSlot> slot = std::make_shared<shell::AppSlot>();
    fake::FakeAppBuilder builder;
    std::shared_ptr<fake::FakeApp> app;
};

TEST_F(StartUp, AssemblesInOrder) {
    const std::vector<std::string> expected = {
        "single_instance", "deep_link", "opener",          // facilities, the guard first
        "state", "state",                                   // the Shell record and the context
        "menu", "on_menu_event",                            // the menu bar and its handler
        "invoke_handler", "setup", "on_window_event", "build",
    };
    // Order matters: the single-instance guard is registered before the other facilities.
    EXPECT_EQ(builder.steps, expected);

    // The Shell record starts with its initial values.
    auto& state = app->state<shell::Shell>();
    EXPECT_TRUE(state.downloads.lock()->empty());
    EXPECT_FALSE(state.verifier.lock()->has_value());
    EXPECT_EQ(state.answer.lock()->counter, 0u);
    EXPECT_FALSE(state.answer.lock()->sender.has_value());
    EXPECT_FALSE(state.pending_update.lock()->has_value());
    EXPECT_FALSE(state.busy.load());
    // The state holds the same context object, not a copy.
    EXPECT_EQ(&app->state<shell::AppContext>(), context.get());
}

TEST_F(StartUp, SettingsComeFromTheContext) {
    const auto& settings = *builder.settings;
    EXPECT_EQ(settings.identifier, context->config.identifier);
    EXPECT_EQ(settings.product_name, "Morvane");
    EXPECT_EQ(settings.desktop_entry, shell::build_settings::desktop_entry);
    EXPECT_EQ(settings.deep_link_schemes, std::vector<std::string>{shell::build_settings::deep_link_scheme});
    EXPECT_EQ(settings.icon_width, 32u);
    EXPECT_EQ(settings.icon_height, 32u);
    EXPECT_EQ(settings.icon_rgba, context->default_icon.rgba);

    // The access check is the grants' decision.
    struct Case {
        const char* command;
        const char* window;
        platform::Caller caller;
        bool admitted;
    };
    const Case cases[] = {
        {"model", "main", {true, ""}, true},
        {"leave_answer", "main", {true, ""}, true},
        {"Leave", "main", {true, ""}, false},
        {"model", "other", {true, ""}, false},
        {"model", "main", {false, "https://example.org/guide/"}, false},
    };
    for (const auto& c : cases) {
        // The window name is passed twice; a command is admitted only from the main window, and a
        // remote caller is refused.
        EXPECT_EQ(settings.access_check(c.command, c.window, c.window, c.caller), c.admitted)
            << c.command << " in " << c.window;
    }

    // The local scheme answers from the context's (here empty) asset table.
    auto response = settings.local_scheme("morvane-app://localhost/index.html", "morvane-app://localhost");
    // With no assets to serve, the local scheme answers 500.
    EXPECT_EQ(response.status, 500);
}

TEST_F(StartUp, CommandHandlerIsTheShellsOwn) {
    auto responder = std::make_shared<fake::FakeResponder>();
    auto leave = fake::make_invoke(app, "leave", nlohmann::json{{"target", "Patients"}}, responder);
    // The shell's handler accepts "leave" and reports the unknown place through the responder.
    EXPECT_TRUE(builder.command_handler(leave));
    EXPECT_EQ(responder->answers().at(0).error, "no such place: Patients");

    auto other = fake::make_invoke(app, "Leave", nlohmann::json::object(), responder);
    // Command names are case-sensitive: "Leave" is not handled, so the handler returns false.
    EXPECT_FALSE(builder.command_handler(other));
}

TEST_F(StartUp, SetupOpensTheMainWindow) {
    testing_support::ScratchDir downloads;
    app->set_downloads_dir(downloads.path());

    ASSERT_TRUE(builder.setup_step(app));

    auto created = app->created_windows();
    ASSERT_EQ(created.size(), 1u);
    const auto& options = created[0];
    EXPECT_EQ(options.label, "main");
    EXPECT_EQ(options.start_url.href(), "morvane-app://localhost/index.html");
    EXPECT_EQ(options.title, "Morvane");
    EXPECT_EQ(options.inner_size.width, 1280);
    EXPECT_EQ(options.inner_size.height, 840);
    EXPECT_EQ(options.min_inner_size.width, 960);
    EXPECT_EQ(options.min_inner_size.height, 640);
    EXPECT_FALSE(options.drag_drop_interception);
    EXPECT_NE(app->window("main"), nullptr);
    EXPECT_EQ(app->deep_link_listener_count(), 1u);
    EXPECT_TRUE(app->main_thread_violations().empty());

    // The quit handler is in place and holds this application.
    namespace qe = platform::quit_events;
    auto handler = qe::Registry::shared().handler(qe::core_event_class, qe::quit_application);
    EXPECT_NE(dynamic_cast<shell::quit_event::QuitHandler*>(handler.get()), nullptr);
    // The registry is process-wide; clearing the handler keeps it from holding this application
    // into later tests.
    qe::Registry::shared().set_handler(nullptr, qe::core_event_class, qe::quit_application);

    // The download hook is the shell's: a proposal lands in the Downloads folder.
    std::filesystem::path destination = "/proposed/plan.json";
    platform::DownloadEvent event =
        platform::DownloadRequested{*platform::Url::parse("blob:morvane-app://localhost/1"), destination};
    // The proposed destination is rewritten in place: its file name is kept and its folder becomes
    // Downloads.
    EXPECT_TRUE(options.on_download(event));
    EXPECT_EQ(destination, downloads.path() / "plan.json");
}

TEST_F(StartUp, SetupStopsAtAWindowThatCannotBeBuilt) {
    app->fail_create_window("no display");
    auto status = builder.setup_step(app);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no display");
    // No deep-link listener is added, so setup stops at the failed window.
    EXPECT_EQ(app->deep_link_listener_count(), 0u);
}

TEST_F(StartUp, CloseRequestBecomesTheGuardedQuit) {
    auto window = app->add_window("main");
    bool prevented = false;
    builder.window_event_handler(window, platform::CloseRequested{[&] { prevented = true; }});

    EXPECT_TRUE(prevented);
    // The page is asked about unsaved work with request number 1; the answer below must carry the
    // same number.
    EXPECT_EQ(window->scripts(), std::vector<std::string>{"window.__morvaneLeaveCheck?.(1)"});
    // Nothing unsaved: the guard quits with 0.
    shell::answer_leave_check(app->state<shell::Shell>(), 1, false);
    EXPECT_EQ(app->wait_for_exit(), 0);
}

TEST_F(StartUp, ExitRequestsWithoutCodeAreGuarded) {
    auto window = app->add_window("main");
    struct Case {
        const char* label;
        platform::RunEvent event;
        bool prevented;
    };
    bool prevented = false;
    auto prevent = [&] { prevented = true; };
    const Case cases[] = {
        {"exit with a code passes", platform::ExitRequested{0, prevent}, false},
        {"exit with another code passes", platform::ExitRequested{3, prevent}, false},
        {"ready is ignored", platform::Ready{}, false},
        {"exit without a code is guarded", platform::ExitRequested{std::nullopt, prevent}, true},
    };
    // The guarded case comes last, because busy stays set and its script stays recorded once the
    // guard has started.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        prevented = false;
        shell::on_run_event(app, c.event);
        EXPECT_EQ(prevented, c.prevented);
        EXPECT_EQ(app->state<shell::Shell>().busy.load(), c.prevented);
        EXPECT_EQ(window->scripts().size(), c.prevented ? 1u : 0u);
    }
    shell::answer_leave_check(app->state<shell::Shell>(), 1, false);
    EXPECT_EQ(app->wait_for_exit(), 0);
    // Only the guard's own exit with 0 is recorded; the requests that carried a code were passed
    // through, not re-issued.
    EXPECT_EQ(app->exit_calls(), std::vector<int>{0});
}

TEST_F(StartUp, MenuEventsGoToTheShellsHandler) {
    auto window = app->add_window("main");
    // Menu ids are case-sensitive: "Quit" does nothing, and only "quit" starts the guard.
    builder.menu_handler(app, platform::MenuEvent{"Quit"});
    EXPECT_TRUE(window->scripts().empty());
    builder.menu_handler(app, platform::MenuEvent{"quit"});
    EXPECT_EQ(window->scripts(), std::vector<std::string>{"window.__morvaneLeaveCheck?.(1)"});
    shell::answer_leave_check(app->state<shell::Shell>(), 1, false);
    EXPECT_EQ(app->wait_for_exit(), 0);
}

TEST(StartUpUpdates, TheUpdaterRegistersAndItsThreadStartsOnlyWithTheSection) {
    for (const bool with_updater : {false, true}) {
        SCOPED_TRACE(with_updater ? "with the updater entry" : "without it");
        auto context = test_context(with_updater);
        fake::FakeAppBuilder builder;
        shell::assemble(builder, context, std::make_shared<shell::AppSlot>());
        ASSERT_TRUE(builder.build(shell::app_settings(context)));
        auto app = builder.app;
        auto script = std::make_shared<fake::UpdaterScript>();  // no update offered
        app->set_updater([script] { return std::make_unique<fake::FakeUpdaterBuilder>(script); });

        // The updater counts as registered only if a step named "updater" was recorded.
        const bool registered = std::find(builder.steps.begin(), builder.steps.end(), "updater") != builder.steps.end();
        EXPECT_EQ(registered, with_updater);
        EXPECT_EQ(builder.steps.at(3), with_updater ? "updater" : "state") << "right after the opener";
        if (with_updater) {
            ASSERT_TRUE(builder.updater_settings);
            EXPECT_EQ(builder.updater_settings->plugin, context->config.plugins.at("updater"));
            EXPECT_EQ(builder.updater_settings->current_version.to_string(), MORVANE_PROJECT_VERSION);
            EXPECT_FALSE(builder.updater_settings->loopback_http);
            EXPECT_FALSE(builder.updater_settings->forced_timeout);
        }

        ASSERT_TRUE(builder.setup_step(app));
        // The thread's first cycle checks at once; without the entry nothing ever does.
        bool checked = false;
        for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
            std::lock_guard lock(script->mutex);
            // The assignment inside the condition keeps the last result for the expectation after
            // the loop.
            if ((checked = script->checks == 1)) break;
        }
        EXPECT_EQ(checked, with_updater);
        // The update thread keeps its handle (asleep for 6 hours) for the life
        // of the process; shutting down still breaks every other cycle.
        app->shutdown();
    }
}

// The update thread is the setup step's last act, in a process that can
// start no thread here. Refused by the system, it stops the program with the
// spawn failure itself: not a failed window, so no setup prefix. A window
// that cannot be built ends the setup before it, so no thread is asked for.
TEST(StartUpUpdatesDeathTest, TheUpdateThreadComesLastAndARefusedOneStopsTheProgram) {
    // The threadsafe style runs the child as a fresh process, not a fork of this one with its
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::optional<std::string> window_failure;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {std::nullopt, 1, "^failed to spawn thread: "},
        {"no display", 5, "^setup returned: no display\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window_failure.value_or("the window is built"));
        auto context = test_context(true);
        fake::FakeAppBuilder builder;
        shell::assemble(builder, context, std::make_shared<shell::AppSlot>());
        ASSERT_TRUE(builder.build(shell::app_settings(context)));
        auto app = builder.app;
        if (c.window_failure) app->fail_create_window(*c.window_failure);
        // In the child, setup runs with thread creation forbidden. Reaching the print means setup
        // returned, and the line and status 5 show its result. Status 1 with the spawn message
        // means setup never returned.
        const auto setup_without_threads = [&] {
            testing_support::forbid_new_threads();
            const platform::Status status = builder.setup_step(app);
            std::fprintf(stderr, "setup returned: %s\n", status ? "success" : status.error().c_str());
            std::_Exit(5);
        };
        // Without a window failure, setup must die at the thread spawn. With one, it returns the
        // window error first and status 5 follows.
        EXPECT_EXIT(setup_without_threads(), ::testing::ExitedWithCode(c.status), c.output);
        app->shutdown();
    }
}

TEST_F(StartUp, SecondLaunchBringsTheWindowForward) {
    auto window = app->add_window("main");
    // The handed-over arguments and folder are ignored; the only effect is bringing the main
    // window forward.
    builder.single_instance_callback(app, {"morvane", "morvane://ignored"}, "/somewhere");
    EXPECT_EQ(window->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
    // Make the default stack small, so only an explicit size gives 8 MiB.
    pthread_attr_t defaults;
    // The process defaults are saved before lowering them and restored after the call.
    ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 256 * 1024);
    // Threads created from here on get 256 KiB unless their creator sets a stack size.
    ASSERT_EQ(pthread_setattr_default_np(&small), 0);
    pthread_attr_destroy(&small);

    std::size_t stack_size = 0;
    auto context = shell::create_app_context([&] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack_size);
            pthread_attr_destroy(&attributes);
        }
        return shell::build_app_context(shell::AssetTable{});
    });
    // Restored before any assertion can end the test early.
    pthread_setattr_default_np(&defaults);
    pthread_attr_destroy(&defaults);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->config.product_name, "Morvane");
    // The literal, not the constant: a changed constant must fail here.
    EXPECT_EQ(stack_size, 8'388'608u);
}

TEST(ContextThreadDeathTest, AThrowingConstructionExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exception thrown by the construction still ends the process with status 101, and its
    // message appears in the output.
    EXPECT_EXIT(shell::create_app_context([]() -> platform::Result<shell::AppContext> {
                    throw std::runtime_error("out of room");
                }),
                testing::ExitedWithCode(101), "out of room");
}

TEST(ContextThreadDeathTest, FailedConstructionExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The output must contain both the error itself and the context's own failure line.
    EXPECT_EXIT(shell::create_app_context(
                    [] { return platform::Result<shell::AppContext>(platform::make_error("invalid package version")); }),
                ::testing::ExitedWithCode(101),
                "invalid package version.*Morvane: the generated application context failed during its creation");
}

}  // namespace
