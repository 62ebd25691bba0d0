#pragma once
// One running instance per user and application. The first launch listens on
// a Unix socket named after the identifier; a later launch hands its
// arguments and working folder to it and ends. A corrupt, stale or silent
// socket never stops a launch: it then takes the role itself or, when even
// that fails, starts without it.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/badge.hpp"
#include "platform/desktop/handover_message.hpp"
#include "platform/desktop/unix_socket.hpp"
#include "platform/result.hpp"

namespace platform {

struct SingleInstanceOptions {
    // How long a launch waits for the running instance's acknowledgement.
    std::chrono::milliseconds answer_timeout{2000};
    // How long the running instance gives one connection to deliver its message.
    std::chrono::milliseconds read_timeout{2000};
    std::size_t max_message = 1 << 20;
    // Connections read at once; a newer one pushes out the oldest.
    std::size_t max_peers = 32;
};

class SingleInstance {
public:
    // Called on a worker thread, never the main thread, once per hand-over.
    using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

    struct Acquired {
        // Empty when a running instance took the arguments: this process
        // then ends with status 0 before it opens any window.
        std::unique_ptr<SingleInstance> role;
        bool handed_over() const { return role == nullptr; }
    };

    // An error means: neither handed over nor holding the role; start anyway.
    static Result<Acquired> acquire(const std::string& identifier, std::vector<std::string> args, std::string cwd,
                                    Callback callback, SingleInstanceOptions options = {});

    // Stops serving and removes the socket when it is still ours.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const std::filesystem::path& socket_path() const { return path_; }

    // The bound socket, its file's identity (so that only our own file is
    // removed at the end) and the descriptor that wakes the acceptor to stop.
    struct Listening {
        FileDescriptor socket;
        dev_t device = 0;
        ino_t inode = 0;
        FileDescriptor wake;
    };
    // Only acquire() makes one: it decides first whether this launch takes the role.
    SingleInstance(Badge<SingleInstance>, std::filesystem::path path, Listening listening, Callback callback,
                   SingleInstanceOptions options);

private:
    // Waits on the socket and every connected peer at once, so a peer that
    // stalls holds up nobody else.
    void serve_loop();
    // Runs the callback for each hand-over, one at a time, in arrival order.
    void callback_loop();
    void stop_callbacks();

    std::filesystem::path path_;
    Listening listening_;
    Callback callback_;
    SingleInstanceOptions options_;
    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<Handover> queued_;
    bool stopping_ = false;
    std::thread caller_;
    std::thread acceptor_;
};

}  // namespace platform
