#pragma once
// Small helpers over Unix stream sockets: deadline-bound
// reads and writes on non-blocking sockets, length-prefixed frames and the
// peer's user id. Nothing here ever waits past the deadline it is given.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.hpp"

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

bool write_all(int fd, std::string_view data, Deadline deadline);
bool read_exact(int fd, char* out, std::size_t size, Deadline deadline);

// A frame is a 4-byte big-endian length followed by that many bytes.
std::string frame(std::string_view body);

// Gathers one frame from a non-blocking socket as its bytes arrive, so one
// thread can wait on many peers at once.
class FrameReader {
public:
    enum class State { partial, complete, failed };

    explicit FrameReader(std::size_t max_size) : max_size_(max_size) {}
    // Reads what `fd` has now. Failed on a closed peer, a socket error or a
    // length above the maximum.
    State read_from(int fd);
    // The frame's body once complete.
    const std::string& body() const { return body_; }

private:
    std::size_t max_size_;
    std::string header_;
    std::optional<std::size_t> size_;
    std::string body_;
};

// The user id of the process at the other end of a connected socket.
std::optional<uid_t> peer_uid(int fd);

}  // namespace platform
