#include "platform/desktop/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/desktop/handover_message.hpp"
#include "platform/desktop/instance_socket_path.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view acknowledgement = "ok";
constexpr int backlog = SOMAXCONN;

enum class Answer { taken, nobody, silent };


sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.native().size(), sizeof address.sun_path - 1));
    return address;
}

FileDescriptor stream_socket() {
    return FileDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// Offers the framed message to whoever listens at `path`. Only a listener
// that is gone (no file, or nobody accepting) counts as "nobody"; one that
// accepts but stays silent or answers nonsense is "silent".
Answer hand_over(const fs::path& path, std::string_view message, std::chrono::milliseconds timeout) {
    const Deadline deadline = Clock::now() + timeout;
    FileDescriptor connection = stream_socket();
    if (!connection) {
        return Answer::silent;
    }
    sockaddr_un address = address_of(path);
    // A full backlog (EAGAIN) means a busy listener, not a gone one: retry.
    while (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return Answer::nobody;
        }
        if ((errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline) {
            return Answer::silent;
        }
        poll(nullptr, 0, 5);
    }
    std::optional<uid_t> owner = peer_uid(connection.get());
    if (!owner || *owner != geteuid() || !write_all(connection.get(), message, deadline)) {
        return Answer::silent;
    }
    char reply[acknowledgement.size()];
    if (!read_exact(connection.get(), reply, sizeof reply, deadline) ||
        std::string_view(reply, sizeof reply) != acknowledgement) {
        return Answer::silent;
    }
    return Answer::taken;
}

// The lock that makes "find nobody, then take the role" one step for
// launches racing each other, and keeps the end of an instance from removing
// a successor's socket.
FileDescriptor lock_role(const fs::path& socket_path, Deadline deadline) {
    fs::path lock_path = socket_path;
    lock_path += ".lock";
    FileDescriptor lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return lock;
    }
    while (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) {
            return FileDescriptor();
        }
        poll(nullptr, 0, 10);
    }
    return lock;
}

struct EntryIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const EntryIdentity&) const = default;
};

std::optional<EntryIdentity> entry_identity(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return EntryIdentity{info.st_dev, info.st_ino};
}

// Whatever stands at the socket path goes: a socket left by an instance that
// ended without cleaning up or that no longer answers, or any other entry. The
// path lies in a private folder of this user and its name is ours, so nothing
// there belongs to anyone else; a link is removed, never followed.
Status clear_socket_path(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return system_error("cannot inspect " + path.string(), "lstat", errno);
    }
    std::error_code error;
    if (S_ISDIR(info.st_mode)) {
        fs::remove_all(path, error);
    } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        return make_error("cannot remove " + path.string() + ": " + error.message());
    }
    return {};
}

Result<SingleInstance::Listening> listen_at(const fs::path& path) {
    MORVANE_TRY(clear_socket_path(path));
    SingleInstance::Listening listening;
    listening.socket = stream_socket();
    if (!listening.socket) return system_error("cannot create socket", "socket", errno);
    listening.wake = FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listening.wake) return system_error("cannot create socket", "eventfd", errno);
    sockaddr_un address = address_of(path);
    if (bind(listening.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return system_error("cannot bind " + path.string(), "bind", errno);
    }
    struct stat info {};
    if (chmod(path.c_str(), 0600) != 0 || listen(listening.socket.get(), backlog) != 0 ||
        lstat(path.c_str(), &info) != 0) {
        const int code = errno;
        unlink(path.c_str());
        return system_error("cannot listen at " + path.string(), "listen", code);
    }
    listening.device = info.st_dev;
    listening.inode = info.st_ino;
    return listening;
}

struct Peer {
    FileDescriptor connection;
    Deadline deadline;
    FrameReader reader;
};

// Answers a peer whose frame is complete; its hand-over when it was valid.
std::optional<Handover> answer(Peer& peer) {
    std::optional<Handover> handover = decode_handover(peer.reader.body());
    if (!handover || !write_all(peer.connection.get(), acknowledgement, peer.deadline)) {
        return std::nullopt;
    }
    return handover;
}

}  // namespace

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::string& identifier, std::vector<std::string> args,
                                                         std::string cwd, Callback callback,
                                                         SingleInstanceOptions options) {
    const fs::path path = MORVANE_TRY(instance_socket_path(identifier));
    std::string message = encode_handover({std::move(args), cwd});
    if (message.size() > options.max_message) {
        // Too long for the running instance to accept: still bring it forward.
        message = encode_handover({{}, std::move(cwd)});
    }
    const std::string framed = frame(message);

    const std::optional<EntryIdentity> asked = entry_identity(path);
    const Answer first = hand_over(path, framed, options.answer_timeout);
    if (first == Answer::taken) {
        return Acquired{};
    }
    // A listener that lets the whole bound pass without an answer is a hung
    // instance (its acceptor has a thread of its own, so a busy window does
    // not delay it): this launch takes the role from it below, and the hung
    // instance's later launches reach the new one.
    FileDescriptor lock = lock_role(path, Clock::now() + options.answer_timeout);
    if (!lock) {
        return make_error("cannot lock the single-instance role at " + path.string());
    }
    // Another launch may have taken the role while this one looked. The hung
    // listener that just kept silent is not given a second bound to wait out.
    const bool same_silent_listener = first == Answer::silent && entry_identity(path) == asked;
    if (!same_silent_listener && hand_over(path, framed, options.answer_timeout) == Answer::taken) {
        return Acquired{};
    }
    Listening listening = MORVANE_TRY(listen_at(path));
    try {
        return Acquired{std::make_unique<SingleInstance>(Badge<SingleInstance>{}, path, std::move(listening),
                                                         std::move(callback), options)};
    } catch (const std::system_error& error) {
        unlink(path.c_str());
        return make_error(std::string("cannot start the single-instance listener: ") + error.what());
    }
}

SingleInstance::SingleInstance(Badge<SingleInstance>, fs::path path, Listening listening, Callback callback,
                               SingleInstanceOptions options)
    : path_(std::move(path)),
      listening_(std::move(listening)),
      callback_(std::move(callback)),
      options_(options) {
    caller_ = std::thread([this] { callback_loop(); });
    try {
        acceptor_ = std::thread([this] { serve_loop(); });
    } catch (...) {
        stop_callbacks();
        throw;
    }
}

SingleInstance::~SingleInstance() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(listening_.wake.get(), &one, sizeof one);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    stop_callbacks();
    listening_.socket.reset();
    // Remove the socket only if the file is still the one we bound: a
    // successor that took the role meanwhile keeps its own.
    if (FileDescriptor lock = lock_role(path_, Clock::now() + std::chrono::milliseconds(200))) {
        struct stat info {};
        if (lstat(path_.c_str(), &info) == 0 && info.st_dev == listening_.device && info.st_ino == listening_.inode) {
            unlink(path_.c_str());
        }
    }
}

// Waits for a callback that is running; hand-overs not yet called back are dropped.
void SingleInstance::stop_callbacks() {
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_changed_.notify_all();
    if (caller_.joinable()) {
        caller_.join();
    }
}

void SingleInstance::serve_loop() {
    std::vector<Peer> peers;
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign({{listening_.socket.get(), POLLIN, 0}, {listening_.wake.get(), POLLIN, 0}});
        Deadline first_deadline = Deadline::max();
        for (const Peer& peer : peers) {
            watched.push_back({peer.connection.get(), POLLIN, 0});
            first_deadline = std::min(first_deadline, peer.deadline);
        }
        int timeout = -1;
        if (!peers.empty()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(first_deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }

        // Peers first: their entries in `watched` follow the order of `peers`.
        const Deadline now = Clock::now();
        std::vector<Peer> still_waiting;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            FrameReader::State state =
                watched[i + 2].revents != 0 ? peer.reader.read_from(peer.connection.get()) : FrameReader::State::partial;
            if (state == FrameReader::State::complete) {
                if (std::optional<Handover> handover = answer(peer)) {
                    std::lock_guard lock(queue_mutex_);
                    queued_.push_back(std::move(*handover));
                    queue_changed_.notify_one();
                }
            } else if (state == FrameReader::State::partial && now < peer.deadline) {
                still_waiting.push_back(std::move(peer));
            }
        }
        peers = std::move(still_waiting);

        if ((watched[0].revents & POLLIN) == 0) {
            if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
            continue;
        }
        FileDescriptor connection(accept4(listening_.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                poll(nullptr, 0, 100);  // out of descriptors: back off instead of spinning
            }
            continue;
        }
        std::optional<uid_t> peer_user = peer_uid(connection.get());
        if (!peer_user || *peer_user != geteuid()) {
            continue;
        }
        if (peers.size() >= options_.max_peers) {
            peers.erase(peers.begin());  // the oldest has had the longest to speak
        }
        peers.push_back({std::move(connection), Clock::now() + options_.read_timeout, FrameReader(options_.max_message)});
    }
}

void SingleInstance::callback_loop() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
        if (stopping_) {
            return;
        }
        Handover handover = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        if (callback_) {
            callback_(std::move(handover.args), std::move(handover.cwd));
        }
        lock.lock();
    }
}

}  // namespace platform
