/*
 * Copies the bytes into an anonymous memory file, then seals it so the returned descriptor holds
 * exactly those bytes; an empty span gives a sealed empty file.
 */
#include "platform/desktop/sealed_memory_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {

Result<FileDescriptor> sealed_memory_file(std::span<const std::uint8_t> bytes) {
    // Reads errno when called, so it must run straight after the failing call.
    auto failed = [] { return make_error("cannot hold the answer: " + std::generic_category().message(errno)); };
    FileDescriptor file(::memfd_create("morvane-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file) return failed();
    std::size_t written = 0;
    // A short write resumes at the offset reached; an interrupted one is retried, and zero bytes
    // counts as failure.
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed();
        written += static_cast<std::size_t>(n);
    }
    // Sealing comes after writing because F_SEAL_WRITE would stop the loop, and F_SEAL_SEAL
    // forbids later seal changes.
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return failed();
    }
    return file;
}

}  // namespace platform
