/*
 * Moves bytes over non-blocking Unix stream sockets within a deadline: write_all and read_exact
 * loop on send and recv, and when the socket would block they wait in wait_ready's poll until it
 * is ready or the deadline passes. frame writes the length prefix that FrameReader parses back
 * piece by piece, keeping header, size and body between calls so a caller can resume after each
 * partial read.
 */
#include "platform/desktop/unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Deadline deadline) {
    // EINTR goes around with the remaining time recomputed. duration_cast truncates, so 0.7 ms
    // left becomes 0 and counts as expired rather than a poll that would block forever.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

bool write_all(int fd, std::string_view data, Deadline deadline) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error that ends in the final branch,
        // instead of a SIGPIPE that would kill the process.
        ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

bool read_exact(int fd, char* out, std::size_t size, Deadline deadline) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = recv(fd, out + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLIN, deadline)) {
                return false;
            }
        } else {
            // A return of 0 is an orderly close before `size` bytes arrived.
            return false;  // closed by the peer, or a socket error
        }
    }
    return true;
}

std::string frame(std::string_view body) {
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(4 + body.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Highest byte first: a 300-byte body gives the header 00 00 01 2C.
        out.push_back(static_cast<char>((size >> shift) & 0xFFu));
    }
    out.append(body);
    return out;
}

FrameReader::State FrameReader::read_from(int fd) {
    for (;;) {
        // Bytes fill header_ until it holds 4, then body_. Each recv asks only for what is still
        // missing, so no byte of whatever follows the frame is taken.
        std::string& target = size_ ? body_ : header_;
        const std::size_t wanted = size_ ? *size_ : 4;
        if (target.size() == wanted) {
            if (size_) {
                return State::complete;
            }
            std::size_t size = 0;
            for (unsigned char byte : header_) {
                size = (size << 8) | byte;
            }
            // Checked before body_ reserves anything, so a peer cannot make the reader allocate
            // past max_size_.
            if (size > max_size_) {
                return State::failed;
            }
            size_ = size;
            body_.reserve(size);
            continue;
        }
        char chunk[16384];
        ssize_t got = recv(fd, chunk, std::min(sizeof chunk, wanted - target.size()), 0);
        if (got > 0) {
            target.append(chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing more to read now; the state kept in the members lets the next call continue
            // where this one stopped.
            return State::partial;
        } else {
            return State::failed;
        }
    }
}

// SO_PEERCRED reports the credentials the peer had when it connected.
std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

}  // namespace platform
