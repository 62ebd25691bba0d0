#pragma once
// The shell's one shared state record. Each of the first four fields has its
// own lock; `busy` is an atomic flag (see leave_guard).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "platform/updater.hpp"
#include "platform/window_shell.hpp"
#include "shell/src/answer_channel.hpp"
#include "shell/src/guarded.hpp"

namespace shell {

// A downloaded, verified update waiting for the quit: the release as the
// check offered it, and its package bytes.
struct PendingUpdate {
    std::unique_ptr<platform::Update> update;
    platform::PackageBytes package;
};

struct LeaveCheck {
    std::uint32_t counter = 0;
    std::optional<AnswerSender> sender;
};

struct Shell {
    // Downloads in flight, each by the window shell's id for it, to its
    // destination. Keyed by the download, not its address: a page may save
    // one address several times, and each save needs a name of its own.
    Guarded<std::map<platform::DownloadId, std::filesystem::path>> downloads;
    // The pending sign-in verifier.
    Guarded<std::optional<std::string>> verifier;
    // The leave check in flight.
    Guarded<LeaveCheck> answer;
    Guarded<std::optional<PendingUpdate>> pending_update;
    std::atomic<bool> busy{false};
};

}  // namespace shell
