#include <array>

#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/src/policy.hpp"

namespace shell::policy {

namespace {


bool same_scheme_host_port(const platform::Url& a, const platform::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

}  // namespace

bool is_stage(const platform::AppHandle& app) {
    return is_stage_identifier(app->state<AppContext>().config.identifier);
}

std::span<const Region> regions(bool stage) {
    // The origins come from another library; built on first use, never during
    // static initialisation.
    static const std::array<Region, 2> production_regions{{
        {"eu", build_settings::eu_origin},
        {"us", build_settings::us_origin},
    }};
    static const std::array<Region, 1> stage_regions{{
        {"stage", build_settings::stage_origin},
    }};
    if (stage) return stage_regions;
    return production_regions;
}

std::string_view sign_in_origin(bool stage) {
    return stage ? std::string_view(build_settings::stage_origin) : std::string_view(build_settings::sign_in_origin);
}

Fence fence(const platform::Url& url, const platform::Url& local, bool stage) {
    const std::string& scheme = url.scheme();
    if (scheme == "blob" || scheme == "data") return Fence::Allow;
    // Only the bare address: srcdoc frames and anything with a fragment or query
    // have no business in the window.
    if (url.href() == "about:blank") return Fence::Allow;
    if (same_scheme_host_port(url, local)) return Fence::Allow;
    if (scheme == "https") {
        const std::string origin = url.origin();
        for (const Region& region : regions(stage)) {
            if (origin == region.origin) return Fence::Allow;
        }
        if (!stage && origin == sign_in_origin(stage)) return Fence::Allow;
    }
    if (scheme == "http" || scheme == "https") return Fence::External;
    return Fence::Refuse;
}

}  // namespace shell::policy
