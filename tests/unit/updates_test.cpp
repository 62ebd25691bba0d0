// The update cycle against a scripted updater: each branch of a cycle, what
// stays pending, the three lines on standard error, and the interval between
// cycles with an injected sleeper.
#include "shell/src/updates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "shell/src/shell_state.hpp"
#include "tests/unit/fake_updater.hpp"
#include "tests/unit/fake_window_shell.hpp"

namespace {

using namespace std::chrono_literals;

// Version and package of a pending update, either seeded into the shell before a cycle or expected
// to be there after it.
struct Pending {
    std::string version;
    platform::PackageBytes package;
};

// One branch of a fetch cycle: the fields up to before script the fake updater and seed the state,
// and the rest are what the test expects afterwards; an unset optional means that step reports no
// error, or that no version is offered.
struct CycleCase {
    const char* name = "";
    std::optional<std::string> build_error = {};
    std::optional<std::string> check_error = {};
    std::optional<std::string> offered = {};
    std::optional<std::string> download_error = {};
    std::optional<Pending> before = {};
    // Expected.
    std::vector<std::string> downloaded = {};
    std::optional<Pending> after = {};
    std::string stderr_text = {};
    std::vector<std::string> released = {};  // update objects let go by the end of the cycle
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.name; }

// The two packages differ, so a check on the pending package shows whether a new download replaced
// it.
const platform::PackageBytes new_package = {7, 7, 7};
const platform::PackageBytes old_package = {1, 1};

class UpdateCycle : public ::testing::TestWithParam<CycleCase> {};

TEST_P(UpdateCycle, HandlesEachAnswer) {
    const CycleCase& c = GetParam();
    auto app = fake::FakeApp::create();
    auto state = std::make_shared<shell::Shell>();
    app->registry().manage(state);
    auto script = std::make_shared<fake::UpdaterScript>();
    script->build_error = c.build_error;
    script->check_error = c.check_error;
    script->offered_version = c.offered;
    script->download_error = c.download_error;
    script->package = new_package;
    // Every builder the app makes shares one script, so the counters the fakes record stay
    // readable after the cycle.
    app->set_updater([script] { return std::make_unique<fake::FakeUpdaterBuilder>(script); });
    // Seed the pending slot as if an earlier cycle had left an update waiting.
    if (c.before) {
        *state->pending_update.lock() = shell::PendingUpdate{
            .update = std::make_unique<fake::FakeUpdate>(script, c.before->version), .package = c.before->package};
    }

    ::testing::internal::CaptureStderr();
    // Runs exactly one cycle on the calling thread; its one-line messages are what gets captured.
    shell::fetch_update(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);

    {
        // The braces release the pending lock before the script's mutex is taken below.
        auto pending = state->pending_update.lock();
        ASSERT_EQ(pending->has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_EQ((*pending)->update->version(), c.after->version);
            EXPECT_EQ((*pending)->package, c.after->package);
        }
    }
    std::lock_guard lock(script->mutex);
    // One cycle builds the updater exactly once, with a 1800-second time-out on the builder.
    EXPECT_EQ(script->builds, 1);
    EXPECT_EQ(script->builder_timeouts, (std::vector<std::optional<std::chrono::seconds>>{1800s}));
    EXPECT_EQ(script->downloaded_versions, c.downloaded);
    // Every download runs with the 30-minute limit set on the update.
    EXPECT_EQ(script->download_timeouts,
              std::vector<std::optional<std::chrono::seconds>>(c.downloaded.size(), std::optional(1800s)));
    EXPECT_EQ(script->released, c.released);
    // A fetch cycle only downloads and keeps; nothing is installed by it.
    EXPECT_TRUE(script->installed.empty());
    app->shutdown();
}

// Each case is named after its name field, so a failure points at the branch.
INSTANTIATE_TEST_SUITE_P(
    Branches, UpdateCycle,
    ::testing::Values(
        CycleCase{.name = "build_error", .build_error = "no update feed is configured",
                  .stderr_text = "Morvane: the update check failed: no update feed is configured\n"},
        CycleCase{.name = "check_error", .check_error = "feed unreachable",
                  .before = Pending{"1.0.800", old_package}, .after = Pending{"1.0.800", old_package},
                  .stderr_text = "Morvane: the update check failed: feed unreachable\n"},
        CycleCase{.name = "no_update"},
        CycleCase{.name = "no_update_keeps_the_pending_pair", .before = Pending{"1.0.800", old_package},
                  .after = Pending{"1.0.800", old_package}},
        CycleCase{.name = "first_download", .offered = "1.0.800", .downloaded = {"1.0.800"},
                  .after = Pending{"1.0.800", new_package}},
        CycleCase{.name = "same_version_pending", .offered = "1.0.800", .before = Pending{"1.0.800", old_package},
                  .after = Pending{"1.0.800", old_package}, .released = {"1.0.800"}},
        // Byte-for-byte: "1.0.800+b" orders equal to "1.0.800" but is another text.
        CycleCase{.name = "other_text_same_precedence", .offered = "1.0.800+b",
                  .before = Pending{"1.0.800", old_package}, .downloaded = {"1.0.800+b"},
                  .after = Pending{"1.0.800+b", new_package}, .released = {"1.0.800"}},
        CycleCase{.name = "older_text_replaces", .offered = "1.0.790", .before = Pending{"1.0.800", old_package},
                  .downloaded = {"1.0.790"}, .after = Pending{"1.0.790", new_package}, .released = {"1.0.800"}},
        CycleCase{.name = "download_error_keeps_the_old_pair", .offered = "1.0.801",
                  .download_error = "the package signature does not verify",
                  .before = Pending{"1.0.800", old_package}, .downloaded = {"1.0.801"},
                  .after = Pending{"1.0.800", old_package},
                  .stderr_text = "Morvane: the update download failed: the package signature does not verify\n",
                  .released = {"1.0.801"}},
        CycleCase{.name = "download_error_with_nothing_pending", .offered = "1.0.801",
                  .download_error = "timed out", .downloaded = {"1.0.801"},
                  .stderr_text = "Morvane: the update download failed: timed out\n", .released = {"1.0.801"}},
        // An error that quotes a server or a package stays one line, whatever it holds.
        CycleCase{.name = "check_error_with_a_line_feed", .check_error = "bad answer\nMorvane: fake line\x1b[31m",
                  .stderr_text = "Morvane: the update check failed: bad answer\\nMorvane: fake line\\x1b[31m\n"},
        CycleCase{.name = "download_error_of_a_megabyte", .offered = "1.0.801",
                  .download_error = std::string(1 << 20, 'e'), .downloaded = {"1.0.801"},
                  .stderr_text = "Morvane: the update download failed: " + std::string(1021, 'e') + "\xE2\x80\xA6\n",
                  .released = {"1.0.801"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(UpdateCycleLock, IsNotHeldDuringTheDownload) {
    auto app = fake::FakeApp::create();
    auto state = std::make_shared<shell::Shell>();
    app->registry().manage(state);
    auto script = std::make_shared<fake::UpdaterScript>();
    script->offered_version = "1.0.800";
    bool slot_free = false;
    // Look from another thread, so a held lock fails the test instead of hanging it.
    script->during_download = [&] {
        // The promise is shared so that the detached thread still owns it if the wait below gives
        // up first.
        auto probe = std::make_shared<std::promise<void>>();
        std::future<void> taken = probe->get_future();
        std::thread([state, probe] {
            // The lock's guard is a temporary, so it is released at once; if the cycle holds the
            // slot, this line blocks and the promise is never set.
            state->pending_update.lock();
            probe->set_value();
        }).detach();
        // A two-second wait turns a held lock into a false flag rather than a hang.
        slot_free = taken.wait_for(2s) == std::future_status::ready;
    };
    app->set_updater([script] { return std::make_unique<fake::FakeUpdaterBuilder>(script); });
    shell::fetch_update(app);
    EXPECT_TRUE(slot_free);
    app->shutdown();
}

// The interval runs from the end of one cycle to the start of the next.
TEST(UpdateCycles, SleepSixHoursAfterEachCycleEnds) {
    auto app = fake::FakeApp::create();
    app->registry().manage(std::make_shared<shell::Shell>());
    auto script = std::make_shared<fake::UpdaterScript>();
    script->offered_version = "1.0.800";
    script->download_error = "stalled";

    // A simulated clock: only the download hook and the sleeper below move it, so the expected
    // times are exact.
    std::chrono::seconds now{0};
    std::vector<std::chrono::seconds> cycle_starts;
    std::vector<std::chrono::seconds> sleeps;
    // The factory is called once per cycle, so each call records that cycle's start time.
    app->set_updater([&] {
        cycle_starts.push_back(now);
        return std::make_unique<fake::FakeUpdaterBuilder>(script);
    });
    // Each download reports its error only after 1800 simulated seconds have passed.
    script->during_download = [&] { now += 1800s; };  // each download runs into its time-out

    ::testing::internal::CaptureStderr();
    // The sleeper gets the interval and returns whether another cycle should run; it stops the
    // loop once three cycles have started.
    shell::run_update_cycles(app, [&](std::chrono::seconds interval) {
        sleeps.push_back(interval);
        now += interval;
        return cycle_starts.size() < 3;
    });
    const std::string written = ::testing::internal::GetCapturedStderr();

    // Trace: cycle one starts at 0, its download ends at 1800, and the sleep moves now to 23400,
    // where cycle two starts; cycle three starts at 46800 in the same way, so starts are 23400
    // seconds apart, not 21600.
    EXPECT_EQ(cycle_starts, (std::vector<std::chrono::seconds>{0s, 23400s, 46800s}));
    // The sleeper also runs after the third cycle and returns false there, so it is called three
    // times.
    EXPECT_EQ(sleeps, std::vector<std::chrono::seconds>(3, 21600s));
    // A failed download leaves one line per cycle and does not end the loop.
    EXPECT_EQ(written,
              "Morvane: the update download failed: stalled\n"
              "Morvane: the update download failed: stalled\n"
              "Morvane: the update download failed: stalled\n");
    // Shut the fake app down before the script and state it refers to go out of scope.
    app->shutdown();
}

}  // namespace
