// Many threads start guards and answer leave checks at once. Built with
// ThreadSanitizer, this finds data races in the guard; on its own it checks
// that guarded actions never overlap and that the guard always ends free.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/config/app_context.hpp"
#include "shell/src/leave_guard.hpp"
#include "tests/unit/fake_window_shell.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts the actions inside at any moment and the most ever seen together.
struct Overlap {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> runs{0};

    shell::Action action() {
        return [this](const platform::AppHandle&) {
            const int now = inside.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            runs.fetch_add(1);
            inside.fetch_sub(1);
        };
    }
};

class LeaveGuardStress : public ::testing::Test {
protected:
    void SetUp() override {
        app = fake::FakeApp::create();
        app->registry().manage(state);
        app->registry().manage(std::make_shared<shell::AppContext>());
        window = app->add_window("main");
        app->start_main_thread();
    }

    void TearDown() override { app->shutdown(); }

    std::uint32_t counter() { return state->answer.lock()->counter; }

    std::shared_ptr<fake::FakeApp> app;
    std::shared_ptr<shell::Shell> state = std::make_shared<shell::Shell>();
    std::shared_ptr<fake::FakeWindow> window;
    Overlap overlap;
};

TEST_F(LeaveGuardStress, SimultaneousRequestsAdmitExactlyOne) {
    constexpr int requesters = 16;
    std::barrier start(requesters);
    std::vector<std::jthread> threads;
    for (int i = 0; i < requesters; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            shell::leave_guard(app, overlap.action());
        });
    }
    threads.clear();

    EXPECT_EQ(counter(), 1u);
    EXPECT_EQ(window->scripts().size(), 1u);
    // Every refused request brought the window forward instead.
    const auto calls = window->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_focus"), requesters - 1);

    shell::answer_leave_check(*state, 1, false);
    ASSERT_TRUE(eventually([&] { return !state->busy.load(); }, 5s));
    EXPECT_EQ(overlap.runs.load(), 1);
}

TEST_F(LeaveGuardStress, ActionsNeverOverlapAndTheGuardEndsFree) {
    constexpr int requesters = 8;
    constexpr int requests_each = 300;

    // The page and the user: answer whatever check is open, in every way.
    std::jthread page([&](std::stop_token stop) {
        std::uint32_t turn = 0;
        while (!stop.stop_requested()) {
            ++turn;
            const std::uint32_t open = counter();
            shell::answer_leave_check(*state, open - (turn % 7 == 0 ? 1u : 0u), turn % 3 == 0);
            app->answer_dialog(turn % 2 == 0 ? "Leave" : "Stay");
            app->refuse_main_tasks(turn % 11 == 0);
            std::this_thread::yield();
        }
    });

    std::vector<std::jthread> threads;
    for (int i = 0; i < requesters; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < requests_each; ++n) {
                shell::leave_guard(app, overlap.action());
                std::this_thread::yield();
            }
        });
    }
    threads.clear();

    // The page keeps answering, so the last guard ends without the time-out.
    ASSERT_TRUE(eventually([&] { return !state->busy.load(); }, 10s));
    page.request_stop();
    page.join();
    app->refuse_main_tasks(false);

    EXPECT_EQ(overlap.most.load(), 1);
    EXPECT_EQ(overlap.inside.load(), 0);
    EXPECT_GT(overlap.runs.load(), 0);
    EXPECT_FALSE(state->busy.load());
    EXPECT_EQ(app->main_thread_violations(), std::vector<std::string>{});
}

}  // namespace
