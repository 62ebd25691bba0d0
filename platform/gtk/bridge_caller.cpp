#include "platform/gtk/bridge_caller.hpp"

#include <array>
#include <string_view>

#include "platform/gtk/bridge_wire.hpp"
#include "platform/standards/url.hpp"

namespace platform::gtk {

namespace {

// Documents that inherit or lack an origin: their address says nothing about
// who made them, so they never count as the page that made them.
constexpr std::array<std::string_view, 3> originless_schemes = {"about", "data", "blob"};

}  // namespace

std::optional<Caller> classify_caller(const FrameReport& frame) {
    if (frame.opaque_origin || frame.address.size() > bridge_wire::max_address_bytes) {
        return std::nullopt;
    }
    auto url = Url::parse(frame.address);
    if (!url) {
        return std::nullopt;
    }
    for (std::string_view scheme : originless_schemes) {
        if (url->scheme() == scheme) {
            return std::nullopt;
        }
    }
    if (url->scheme_host_port() == local_origin) {
        return Caller{true, ""};
    }
    return Caller{false, url->href()};
}

}  // namespace platform::gtk
