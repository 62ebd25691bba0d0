/*
 * Checks how DeepLinkReceiver filters command-line arguments down to links of the configured
 * schemes, holds them until a listener subscribes, and delivers each batch only through a task
 * posted to the main loop. MainQueue stands in for that loop: posted tasks pile up under a mutex
 * and run only when the test calls run_all, so a test can see what was posted before anything
 * runs. Notifications turns each delivered payload, a JSON array of strings, into one entry of
 * `received`, so one entry means one notification.
 */
#include "platform/desktop/deep_links.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::DeepLinkReceiver;

// Stands in for the main loop: tasks wait here until the test runs them.
class MainQueue {
public:
    // The closure captures `this`, so MainQueue must outlive every use of the poster. The lock is
    // needed because offering threads post concurrently with the test thread.
    DeepLinkReceiver::PostToMain poster() {
        return [this](platform::Task task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }
    // Tasks are swapped out under the lock and run after it is released, so a task that posts
    // again cannot deadlock, and its new task waits for the next run_all. The return value is the
    // number of tasks run, which the tests read as the number of notifications.
    std::size_t run_all() {
        std::vector<platform::Task> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) {
            task();
        }
        return tasks.size();
    }

private:
    std::mutex mutex_;
    std::vector<platform::Task> tasks_;
};

// Every notification's payload, decoded.
struct Notifications {
    std::vector<std::vector<std::string>> received;
    // `received` is written only by tasks that run_all runs on the test thread, so it needs no
    // lock. parse or get throws if a payload is not an array of strings.
    platform::DeepLinkListener listener() {
        return [this](const std::string& payload) {
            received.push_back(nlohmann::json::parse(payload).get<std::vector<std::string>>());
        };
    }
};

// Scheme matching ignores case, and the picked link comes back with its scheme in lower case while
// the rest keeps its case. A scheme that only starts with a configured one is rejected. The opaque
// form without "//" is accepted. An empty scheme list picks nothing.
TEST(DeepLinkReceiver, PicksOnlyLinksOfTheConfiguredSchemes) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> schemes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/morvane", "morvane://auth?code=abc&region=eu"}, {"morvane"}, {"morvane://auth?code=abc&region=eu"}},
        {{"--flag", "https://example.com/", "other://x", "relative/path"}, {"morvane"}, {}},
        // Schemes compare without case; the link is passed on serialised.
        {{"MORVANE://Auth?code=1"}, {"Morvane"}, {"morvane://Auth?code=1"}},
        {{"morvane:opaque", "morvanex://no", "morvane-beta://x"}, {"morvane", "morvane-beta"},
         {"morvane:opaque", "morvane-beta://x"}},
        {{"morvane://a", "morvane://b"}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeepLinkReceiver::pick_links(c.args, c.schemes), c.expected) << c.args.back();
    }
}

// Three offers before any subscription post nothing; both matching links are kept, in the order
// offered, and the https argument and the flag are dropped. Subscribing posts exactly one task
// that carries both links. A second subscribe finds nothing kept and posts nothing.
TEST(DeepLinkReceiver, KeepsLinksUntilTheListenerSubscribesAndDeliversThemOnce) {
    MainQueue main;
    Notifications seen;
    DeepLinkReceiver receiver({"morvane"}, main.poster());

    receiver.offer({"/usr/bin/morvane", "morvane://auth?code=1"});
    receiver.offer({"morvane://auth?code=2", "https://not-ours/"});
    receiver.offer({"--nothing-here"});
    EXPECT_EQ(main.run_all(), 0u);

    receiver.subscribe(seen.listener());
    EXPECT_EQ(main.run_all(), 1u);
    ASSERT_EQ(seen.received.size(), 1u);
    EXPECT_EQ(seen.received[0], (std::vector<std::string>{"morvane://auth?code=1", "morvane://auth?code=2"}));

    // A later subscription does not replay what was delivered.
    receiver.subscribe(seen.listener());
    EXPECT_EQ(main.run_all(), 0u);
}

// Once subscribed, each offer that contains a link posts its own task and an offer without one
// posts none, so three offers give two notifications. Nothing reaches the listener until run_all.
TEST(DeepLinkReceiver, DeliversEachLaterBatchAsOneNotificationOnTheMainThread) {
    MainQueue main;
    Notifications seen;
    DeepLinkReceiver receiver({"morvane"}, main.poster());
    receiver.subscribe(seen.listener());
    EXPECT_EQ(main.run_all(), 0u);  // nothing kept: no empty notification

    receiver.offer({"morvane://one", "morvane://two"});
    receiver.offer({"no link"});
    receiver.offer({"morvane://three"});
    EXPECT_TRUE(seen.received.empty());  // only the main thread calls the listener
    EXPECT_EQ(main.run_all(), 2u);
    EXPECT_EQ(seen.received, (std::vector<std::vector<std::string>>{{"morvane://one", "morvane://two"},
                                                                     {"morvane://three"}}));
}

// 4 threads × 200 offers = 800 links race with subscribe. Each link is either kept and handed over
// at subscription or posted afterwards. The sorted union of all batches must equal the 800 links
// exactly, with none lost and none twice. Sorting is needed because batches and threads
// interleave.
TEST(DeepLinkReceiver, LinksOfferedFromOtherThreadsDuringSubscriptionArriveExactlyOnce) {
    MainQueue main;
    Notifications seen;
    DeepLinkReceiver receiver({"morvane"}, main.poster());
    constexpr int threads = 4;
    constexpr int per_thread = 200;

    std::vector<std::thread> offering;
    for (int t = 0; t < threads; ++t) {
        offering.emplace_back([&receiver, t] {
            for (int i = 0; i < per_thread; ++i) {
                receiver.offer({"morvane://link/" + std::to_string(t) + "/" + std::to_string(i)});
            }
        });
    }
    receiver.subscribe(seen.listener());
    for (auto& thread : offering) {
        thread.join();
    }
    main.run_all();

    std::vector<std::string> all;
    for (const auto& batch : seen.received) {
        all.insert(all.end(), batch.begin(), batch.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < per_thread; ++i) {
            expected.push_back("morvane://link/" + std::to_string(t) + "/" + std::to_string(i));
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

}  // namespace
