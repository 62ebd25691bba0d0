/*
 * Picks arguments that parse as URLs of the configured schemes and posts them to the listener on
 * the main thread as one JSON array per batch. Batches offered before any listener are kept and
 * handed to the next non-empty listener that subscribes. mutex_ guards listener_ and kept_, so
 * offer and subscribe may race on any threads.
 */
#include "platform/desktop/deep_links.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/standards/url.hpp"

namespace platform {
namespace {

// ASCII only, whatever the locale.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

}  // namespace

DeepLinkReceiver::DeepLinkReceiver(std::vector<std::string> schemes, PostToMain post_to_main)
    : schemes_(std::move(schemes)), post_to_main_(std::move(post_to_main)) {
    // Stored in lower case, so the comparison in pick_links matches "MyApp" against "myapp".
    for (std::string& scheme : schemes_) {
        scheme = lower(std::move(scheme));
    }
}

std::vector<std::string> DeepLinkReceiver::pick_links(const std::vector<std::string>& args,
                                                      const std::vector<std::string>& schemes) {
    std::vector<std::string> links;
    for (const std::string& arg : args) {
        // Arguments that do not parse are skipped.
        Result<Url> url = Url::parse(arg);
        if (!url) {
            continue;
        }
        const std::string& scheme = url->scheme();
        bool wanted = std::any_of(schemes.begin(), schemes.end(),
                                  [&](const std::string& s) { return lower(s) == scheme; });
        if (wanted) {
            // The parsed href, not the raw argument, is what the listener receives.
            links.push_back(url->href());
        }
    }
    return links;
}

void DeepLinkReceiver::offer(const std::vector<std::string>& args) {
    std::vector<std::string> links = pick_links(args, schemes_);
    if (links.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!listener_) {
        // Batches pile up in the order they were offered.
        kept_.insert(kept_.end(), links.begin(), links.end());
        return;
    }
    // Posting under the lock keeps notifications in the order of their offers.
    deliver(listener_, links);
}

void DeepLinkReceiver::subscribe(DeepLinkListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    // An empty listener leaves the kept links waiting for a later subscription.
    if (listener_ && !kept_.empty()) {
        deliver(listener_, kept_);
        kept_.clear();
    }
}

void DeepLinkReceiver::deliver(DeepLinkListener listener, const std::vector<std::string>& links) {
    std::string payload = nlohmann::json(links).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The task keeps its own listener, so a later subscribe does not affect batches already
    // posted.
    post_to_main_([listener = std::move(listener), payload = std::move(payload)] { listener(payload); });
}

}  // namespace platform
