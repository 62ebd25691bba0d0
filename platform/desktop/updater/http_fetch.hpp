#pragma once
// One GET into memory over libcurl: the system's trust store, the proxy
// variables of the environment, redirects only to https.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/standards/url.hpp"

namespace platform::updater {

struct FetchRules {
    // Test builds only: plain http to 127.0.0.1 or [::1] (and nowhere else).
    bool loopback_http = false;
    // The whole request, body included; none means no limit.
    std::optional<std::chrono::seconds> timeout;
    std::size_t max_bytes = 0;
};

// Resolves `address` (against `base` when relative) and checks it against
// the transport rules: https, or loopback http in test builds.
Result<Url> fetchable_address(std::string_view address, const FetchRules& rules, const Url* base = nullptr);

// The body of a 200 answer, or an error that says what went wrong.
Result<std::vector<std::uint8_t>> http_get(const Url& address, const FetchRules& rules);

}  // namespace platform::updater
