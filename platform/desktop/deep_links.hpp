#pragma once
// Receives deep links: the program's own command line at start and every
// later launch's arguments handed over by the single-instance guard. Links of
// the configured schemes reach the listener on the main thread, one
// notification per batch, as a JSON array of URL texts.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_shell.hpp"

namespace platform {

class DeepLinkReceiver {
public:
    // Carries a task over to the main thread.
    using PostToMain = std::function<void(Task)>;

    DeepLinkReceiver(std::vector<std::string> schemes, PostToMain post_to_main);

    // Any thread. Picks the arguments that are links of a configured scheme.
    // Links that come before a listener are kept until one subscribes.
    void offer(const std::vector<std::string>& args);

    // Any thread. A later subscription replaces the listener; links kept
    // from before the first one are delivered to it once.
    void subscribe(DeepLinkListener listener);

    // The arguments of `args` that are links of one of `schemes`, serialised.
    static std::vector<std::string> pick_links(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

private:
    void deliver(DeepLinkListener listener, const std::vector<std::string>& links);

    std::vector<std::string> schemes_;
    PostToMain post_to_main_;
    std::mutex mutex_;
    DeepLinkListener listener_;
    std::vector<std::string> kept_;
};

}  // namespace platform
