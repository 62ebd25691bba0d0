#pragma once
// An unbounded channel of booleans with one sending and one receiving end.
// Sending fails once the receiving end is gone; the receiver takes the first
// value, waiting at most a given time.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace shell {

namespace detail {
struct AnswerQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<bool> values;
    bool receiver_alive = true;
};
}  // namespace detail

class AnswerSender {
public:
    explicit AnswerSender(std::shared_ptr<detail::AnswerQueue> queue) : queue_(std::move(queue)) {}
    // False when nobody receives any more.
    bool send(bool value) {
        {
            std::lock_guard lock(queue_->mutex);
            if (!queue_->receiver_alive) return false;
            queue_->values.push_back(value);
        }
        queue_->ready.notify_one();
        return true;
    }

private:
    std::shared_ptr<detail::AnswerQueue> queue_;
};

class AnswerReceiver {
public:
    explicit AnswerReceiver(std::shared_ptr<detail::AnswerQueue> queue) : queue_(std::move(queue)) {}
    AnswerReceiver(AnswerReceiver&&) noexcept = default;
    // Assigning would drop the old queue without closing it.
    AnswerReceiver& operator=(AnswerReceiver&&) = delete;
    AnswerReceiver(const AnswerReceiver&) = delete;
    AnswerReceiver& operator=(const AnswerReceiver&) = delete;
    ~AnswerReceiver() {
        if (!queue_) return;
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_alive = false;
        queue_->values.clear();
    }

    // The first value, or nothing when `timeout` passes first.
    std::optional<bool> receive_for(std::chrono::nanoseconds timeout) {
        std::unique_lock lock(queue_->mutex);
        if (!queue_->ready.wait_for(lock, timeout, [&] { return !queue_->values.empty(); })) {
            return std::nullopt;
        }
        bool value = queue_->values.front();
        queue_->values.pop_front();
        return value;
    }

private:
    std::shared_ptr<detail::AnswerQueue> queue_;
};

inline std::pair<AnswerSender, AnswerReceiver> make_answer_channel() {
    auto queue = std::make_shared<detail::AnswerQueue>();
    return {AnswerSender(queue), AnswerReceiver(queue)};
}

}  // namespace shell
