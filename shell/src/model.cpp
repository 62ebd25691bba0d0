#include "shell/src/model.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "platform/result.hpp"
#include "shell/src/policy.hpp"

namespace shell {

namespace {

std::string system_error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Reads until the end of the file into one buffer sized from fstat. Only a
// file that grew after fstat makes the buffer grow.
platform::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    // Opened without waiting: a pipe named like a model would otherwise hold
    // this worker until a writer appears. Reads block as usual afterwards.
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return platform::make_error(system_error_text(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return platform::make_error(system_error_text(errno));
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return platform::make_error(system_error_text(EINVAL));
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return platform::make_error(system_error_text(errno));
    }

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0));
    std::size_t filled = 0;
    for (;;) {
        // A full buffer is probed through a small one, so the usual file that
        // kept its size ends without any reallocation.
        std::uint8_t probe[4096];
        bool full = filled == buffer.size();
        std::uint8_t* target = full ? probe : buffer.data() + filled;
        std::size_t room = full ? sizeof probe : buffer.size() - filled;
        ssize_t got = ::read(file.get(), target, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return platform::make_error(system_error_text(errno));
        }
        if (got == 0) break;
        if (full) buffer.insert(buffer.end(), probe, probe + got);
        filled += static_cast<std::size_t>(got);
    }
    buffer.resize(filled);  // only ever shrinks here: same allocation
    return buffer;
}

void answer_model(const platform::Invoke& call) {
    auto& responder = *call.responder;
    auto resources = call.app->resource_dir();
    if (!resources) return responder.reject(resources.error());
    const std::filesystem::path dir = *resources / "model";

    DirPtr listing(::opendir(dir.c_str()));
    if (!listing) return responder.reject(dir.string() + ": " + system_error_text(errno));

    // The system's listing order decides which model wins. readdir has no
    // failure of a single entry: a failing readdir ends the listing as its
    // end does, and what was not listed cannot be chosen.
    for (;;) {
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (file_extension(name) != "onnx") continue;

        const std::filesystem::path path = dir / name;
        listing.reset();
        auto bytes = read_whole_file(path);
        if (!bytes) return responder.reject(path.string() + ": " + bytes.error());
        return responder.resolve_bytes(std::move(bytes).value());
    }
    responder.reject("no model in " + dir.string());
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
    const std::string_view extension = policy::split_extension(name).second;  // "" or "." + text
    if (extension.empty()) return std::nullopt;
    return extension.substr(1);
}

void model(platform::Invoke call) {
    auto app = call.app;
    // The listing and the read block their worker, never the main thread.
    app->spawn([call = std::move(call)] { answer_model(call); });
}

}  // namespace shell
