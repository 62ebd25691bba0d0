// The floor for the `model` benchmark: read() of a whole file into a freshly
// allocated buffer, in a plain program, the way any program would load it.
// Prints one line per round: the milliseconds that round took.
//
//   read_file_bench <path> <rounds>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file_descriptor.hpp"

namespace {

// Returns the bytes read, or -1.
long long read_whole(const char* path) {
    platform::FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file) return -1;
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    if (size < 0) return -1;
    // Fresh, untouched memory each round, as a page's new ArrayBuffer is.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    while (filled < static_cast<std::size_t>(size)) {
        const ssize_t got = ::pread(file.get(), buffer.get() + filled, static_cast<std::size_t>(size) - filled,
                                    static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Keeps the copy from being optimised away.
    volatile std::uint8_t sink = filled > 0 ? buffer[filled - 1] : 0;
    (void)sink;
    return static_cast<long long>(filled);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: read_file_bench <path> <rounds>\n");
        return 2;
    }
    const int rounds = std::atoi(argv[2]);
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const long long got = read_whole(argv[1]);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (got < 0) {
            std::fprintf(stderr, "read_file_bench: %s: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
        std::printf("%.3f %lld\n", took.count(), got);
    }
    return 0;
}
