// The real task runtime (GLib's thread pool): a task that throws is reported
// and dropped, and the runtime goes on running the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/gtk/task_runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Stands for a command's responder: whoever drops it unanswered rejects the call.
class Answer {
public:
    explicit Answer(std::promise<std::string> outcome) : outcome_(std::move(outcome)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() {
        if (!answered_) outcome_.set_value("rejected");
    }
    void resolve() {
        answered_ = true;
        outcome_.set_value("resolved");
    }

private:
    std::promise<std::string> outcome_;
    bool answered_ = false;
};

TEST(TaskRuntime, ATaskThatThrowsIsReportedAndTheRuntimeGoesOn) {
    struct Case {
        const char* label;
        std::function<void()> fault;
        const char* reported;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("the disk went away"); }, "the disk went away"},
        {"allocation failure", [] { throw std::bad_alloc(); }, "bad_alloc"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        platform::gtk::TaskRuntime runtime;
        std::promise<std::string> first;
        std::future<std::string> first_outcome = first.get_future();
        testing::internal::CaptureStderr();
        auto answer = std::make_shared<Answer>(std::move(first));
        runtime.spawn([answer = std::move(answer), fault = c.fault]() mutable { fault(); });

        // The held responder rejects the call it could not answer.
        ASSERT_EQ(first_outcome.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(first_outcome.get(), "rejected");

        // A later task still runs and answers.
        std::promise<std::string> second;
        std::future<std::string> second_outcome = second.get_future();
        runtime.spawn([answer = std::make_shared<Answer>(std::move(second))] { answer->resolve(); });
        ASSERT_EQ(second_outcome.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(second_outcome.get(), "resolved");

        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_NE(reported.find("a background task failed"), std::string::npos) << reported;
        EXPECT_NE(reported.find(c.reported), std::string::npos) << reported;
        EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    }
}

}  // namespace
