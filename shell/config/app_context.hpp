#pragma once
// The compiled-in application context: identity, served-page security,
// plug-in settings, package information, window icon, command-access grants
// and the embedded assets. Built once at start-up, read-only afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/standards/semver.hpp"
#include "platform/standards/url.hpp"
#include "shell/config/assets.hpp"
#include "shell/config/grants.hpp"

namespace shell {

// How the page reaches the shell's commands: directly, with no isolating frame.
enum class PageBridge { plain };

struct Configuration {
    // Identity.
    std::string product_name;
    std::string version;
    std::string identifier;

    // The window shell opens no window by itself; setup creates "main".
    std::vector<std::string> windows;

    // Security of the served pages.
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    std::vector<std::pair<std::string, std::string>> headers;  // name, value; in order
    std::vector<std::string> capabilities;
    bool freeze_prototype = false;
    PageBridge page_bridge = PageBridge::plain;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;

    // Build.
    platform::Url dev_url;
    std::string frontend_dist;

    // Bundle.
    std::vector<std::string> icons;
    std::optional<std::string> copyright;

    // Plug-in name -> its settings.
    std::map<std::string, nlohmann::ordered_json, std::less<>> plugins;
};

struct PackageInfo {
    std::string name;
    platform::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, row by row
};

struct AppContext {
    Configuration config;
    PackageInfo package;
    WindowIcon default_icon;
    GrantTables grants;
    AssetTable assets;
};

// The literal texts that must parse when the context is built. Only tests
// pass anything but `compiled_values()`, to reach the failure path.
struct CompiledValues {
    std::string dev_url;
    std::string version;
    std::string eu_pattern;
    std::string us_pattern;
};

CompiledValues compiled_values();

// Assembles the context around `assets`. A compiled-in value that does not
// parse gives an error whose text carries the parse error.
platform::Result<AppContext> build_app_context(AssetTable assets);
platform::Result<AppContext> build_app_context(AssetTable assets, const CompiledValues& values);

// Whether the plug-in settings hold an entry keyed exactly "updater".
bool has_updater(const AppContext& context);

// Staging builds are told apart by an identifier whose last six characters
// are exactly ".stage".
bool is_stage_identifier(std::string_view identifier);

}  // namespace shell
