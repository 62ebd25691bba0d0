/*
 * Browser sign-in. `start_sign_in` draws random bytes, stores their hex text as the pending
 * verifier in the `Shell` record, and opens the sign-in start page with its SHA-256 challenge.
 * `on_deep_link` parses a listener payload into URLs and hands each to `on_link`, which checks it
 * against that verifier. A match clears the verifier under its lock, then remembers the region and
 * navigates to the target through `leave_guard`. Without a pending verifier, a link only brings
 * the window forward.
 */
#include "shell/src/sign_in.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/src/leave_guard.hpp"
#include "shell/src/places.hpp"
#include "shell/src/policy.hpp"
#include "shell/src/region.hpp"
#include "shell/src/shell_state.hpp"
#include "shell/src/show.hpp"

namespace shell {

namespace {

// `getentropy` accepts at most 256 bytes per call, so these 32 are drawn in a single call.
constexpr std::size_t verifier_bytes = 32;

// Parses the whole notification first: one bad element drops all of it.
std::optional<std::vector<platform::Url>> parse_links(const std::string& payload) {
    // Invalid UTF-8 or any other malformation is an exception here, not a crash.
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    std::vector<platform::Url> links;
    links.reserve(json.size());
    for (const auto& element : json) {
        // A non-string element, such as a number, rejects the whole array, and links already
        // parsed are dropped with it.
        if (!element.is_string()) return std::nullopt;
        auto url = platform::Url::parse(element.get_ref<const std::string&>());
        if (!url) return std::nullopt;
        links.push_back(std::move(*url));
    }
    return links;
}

}  // namespace

platform::Status start_sign_in(const platform::AppHandle& app) {
    std::array<std::uint8_t, verifier_bytes> random{};
    if (getentropy(random.data(), random.size()) != 0) {
        // `errno` is copied before any other call can overwrite it.
        const int error = errno;
        return platform::make_error(std::string("the system's random source failed: ") + std::strerror(error));
    }
    std::string verifier = policy::hex(random);
    const std::string challenge = policy::sha256_hex(verifier);
    *app->state<Shell>().verifier.lock() = std::move(verifier);

    std::string address(policy::sign_in_origin(policy::is_stage(app)));
    address.append("/morvane/oauth-start?challenge=").append(challenge);
    // A browser that does not open leaves the verifier pending; the user can retry.
    static_cast<void>(app->open_url(address));
    return {};
}

void on_deep_link(const platform::AppHandle& app, const std::string& payload) {
    const auto links = parse_links(payload);
    if (!links) return;
    // Links run in order: once one link consumes the verifier, every later link in the same
    // payload only shows the window.
    for (const auto& link : *links) on_link(app, link);
}

void on_link(const platform::AppHandle& app, const platform::Url& link) {
    // The window comes forward before the verifier check, so even a rejected link raises it.
    show(app);
    std::optional<policy::AuthTarget> accepted;
    {
        auto verifier = app->state<Shell>().verifier.lock();
        if (!verifier->has_value()) return;
        accepted = policy::auth_target(link, policy::is_stage(app), **verifier);
        if (!accepted) return;
        // From here the verifier lives only inside the target.
        verifier->reset();
    }
    // Region and address are moved into the action by value, so it does not depend on `accepted`
    // or on the released lock.
    leave_guard(app, [region = std::move(accepted->region),
                      target = accepted->target.href()](const platform::AppHandle& guarded) {
        remember(guarded, region);
        go(guarded, target);
    });
}

}  // namespace shell
