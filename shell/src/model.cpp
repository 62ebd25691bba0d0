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

#include "platform/file_descriptor.hpp"
#include "platform/result.hpp"
#include "shell/src/policy.hpp"

namespace shell {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Opens the chosen entry for the page to read. Only a regular file within
// the answer bound goes out: a link to a device or a huge sparse file would
// otherwise be read without end.
platform::Result<platform::FileDescriptor> open_model(const std::filesystem::path& path) {
    // Opened without waiting: a pipe named like a model would otherwise hold
    // this worker until a writer appears.
    // Each error reads "{path}: {the system's description}".
    const std::string name = path.string();
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return platform::system_error(name, "open", errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return platform::system_error(name, "fstat", errno);
    if (S_ISDIR(info.st_mode)) return platform::system_error(name, "fstat", EISDIR);
    if (!S_ISREG(info.st_mode)) return platform::system_error(name, "fstat", EINVAL);
    if (static_cast<std::uint64_t>(info.st_size) > platform::max_answer_file_bytes) {
        return platform::system_error(name, "fstat", EFBIG);
    }
    return file;
}

void answer_model(const platform::Invoke& call) {
    auto& responder = *call.responder;
    auto resources = call.app->resource_dir();
    if (!resources) return responder.reject(resources.error());
    const std::filesystem::path dir = *resources / "model";

    DirPtr listing(::opendir(dir.c_str()));
    if (!listing) return responder.reject(platform::system_error(dir.string(), "opendir", errno).message);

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
        auto file = open_model(path);
        if (!file) return responder.reject(file.error());
        return responder.resolve_file(std::move(*file), path.string());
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
