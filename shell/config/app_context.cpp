/*
 * Assembles the compiled-in application context. compiled_values supplies the literal texts, and
 * build_app_context fills the configuration, then parses the development address, the package
 * version and the two remote guide patterns, in that order. It returns the first parse error with
 * that error's text. The configuration is moved into the context before the version is parsed, so
 * later steps read it through context.config. The default icon is copied from a compiled-in byte
 * table.
 */
#include "shell/config/app_context.hpp"

#include <array>
#include <utility>

#include "shell/config/build_settings.hpp"

namespace shell {
namespace {

constexpr std::uint32_t icon_size = 32;
// 32 by 32 pixels at 4 bytes of RGBA each gives 4096 entries.
constexpr std::array<std::uint8_t, icon_size * icon_size * 4> default_icon_rgba = {
#include "shell/config/default_icon.inc"
};

std::string guide_pattern(std::string_view origin) { return std::string(origin) + "/guide/*"; }

}  // namespace

CompiledValues compiled_values() {
    return {
        .dev_url = "http://127.0.0.1:5199/",
        .version = build_settings::version,
        .eu_pattern = guide_pattern(build_settings::eu_origin),
        .us_pattern = guide_pattern(build_settings::us_origin),
    };
}

platform::Result<AppContext> build_app_context(AssetTable assets) {
    return build_app_context(std::move(assets), compiled_values());
}

platform::Result<AppContext> build_app_context(AssetTable assets, const CompiledValues& values) {
    Configuration config;

    config.product_name = "Morvane";
    config.version = values.version;
    config.identifier = build_settings::identifier;

    // These are the identifiers of the two capabilities that capabilities() in grants.cpp builds.
    config.capabilities = {"local", "remote-prod"};

    // They make every locally served page cross-origin isolated; no CSP is sent.
    config.headers = {
        {"Cross-Origin-Embedder-Policy", "require-corp"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
    };

    // Never loaded (the pages come from the asset table), but it must still parse.
    auto dev_url = platform::Url::parse(values.dev_url);
    if (!dev_url)
        return platform::make_error("invalid development server address \"" + values.dev_url +
                                    "\": " + dev_url.error());
    config.dev_url = std::move(*dev_url);

    config.frontend_dist = "../../morvane/dist-desktop";
    config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

    config.plugins.emplace("deep-link", nlohmann::ordered_json{{"desktop", {{"schemes", {build_settings::deep_link_scheme}}}}});
    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    // A single endpoint: the release feed at /morvane/prod/latest.json on the update host.
    updater["endpoints"] = {"https://" + std::string(build_settings::update_host) + "/morvane/prod/latest.json"};
    updater["pubkey"] = build_settings::updater_pubkey;
    updater["requireSignedVersion"] = true;
    updater["windows"] = {{"installMode", "passive"}};
    // An "updater" entry is always added here, so has_updater is true for every context this
    // function returns.
    config.plugins.emplace("updater", std::move(updater));

    // config is moved-from after this line; it is read only through context.config from here on.
    AppContext context{.config = std::move(config), .package = {}, .default_icon = {}, .grants = {},
                       .assets = std::move(assets)};

    auto version = platform::SemVer::parse(values.version);
    if (!version) return platform::make_error("invalid package version: " + version.error());
    context.package = PackageInfo{
        .name = context.config.product_name,
        .version = std::move(*version),
        .authors = "",
        .description = "Morvane: implant planning on your computer",
        .package_name = "morvane-desktop",
    };

    // The EU pattern comes first, then the US one, and each command's remote grants keep this
    // order.
    auto grants = build_grant_tables({values.eu_pattern, values.us_pattern});
    if (!grants) return platform::make_error("invalid command-access grants: " + grants.error());
    context.grants = std::move(*grants);

    context.default_icon = WindowIcon{
        .width = icon_size,
        .height = icon_size,
        .rgba = {default_icon_rgba.begin(), default_icon_rgba.end()},
    };
    return context;
}

bool has_updater(const AppContext& context) { return context.config.plugins.contains("updater"); }

// For example "org.example.app.stage" is a staging identifier, while "org.example.app.staged" and
// "stage" are not.
bool is_stage_identifier(std::string_view identifier) { return identifier.ends_with(".stage"); }

}  // namespace shell
