#include "shell/config/app_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/standards/url.hpp"
#include "platform/standards/urlpattern.hpp"
#include "shell/config/build_settings.hpp"

namespace {

using shell::AppContext;
using shell::AssetEntry;
using shell::AssetTable;

const std::filesystem::path resources = std::filesystem::path(MORVANE_SOURCE_DIR) / "resources";

template <class T>
std::string error_of(const platform::Result<T>& result) {
    return result ? std::string() : result.error();
}

AppContext built() {
    auto context = shell::build_app_context(AssetTable{});
    EXPECT_TRUE(context.has_value()) << (context ? "" : context.error());
    return std::move(*context);
}

TEST(AppContext, Identity) {
    const auto context = built();
    EXPECT_EQ(context.config.product_name, "Morvane");
    // One source: the version the project is configured with.
    EXPECT_EQ(context.config.version, MORVANE_PROJECT_VERSION);
    EXPECT_EQ(context.config.identifier, shell::build_settings::identifier);
    EXPECT_TRUE(std::regex_match(context.config.identifier,
                                 std::regex(R"([a-z0-9-]+\.[a-z0-9-]+\.[a-z0-9-]+(\.stage)?)")))
        << context.config.identifier;
    EXPECT_EQ(shell::is_stage_identifier(context.config.identifier),
              std::string_view(shell::build_settings::deep_link_scheme) == "morvane-stage");
    EXPECT_TRUE(context.config.windows.empty());
}

TEST(AppContext, ServedPagesAreIsolatedWithoutContentSecurityPolicy) {
    const auto context = built();
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Cross-Origin-Embedder-Policy", "require-corp"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
    };
    EXPECT_EQ(context.config.headers, headers);
    EXPECT_FALSE(context.config.content_security_policy.has_value());
    EXPECT_FALSE(context.config.dev_content_security_policy.has_value());
    EXPECT_EQ(context.config.capabilities, (std::vector<std::string>{"local", "remote-prod"}));
    EXPECT_FALSE(context.config.freeze_prototype);
    EXPECT_EQ(context.config.page_bridge, shell::PageBridge::plain);
    EXPECT_FALSE(context.config.asset_protocol_enabled);
    EXPECT_TRUE(context.config.asset_protocol_scope.empty());
}

TEST(AppContext, BuildAndBundleSettings) {
    const auto context = built();
    const auto& dev = context.config.dev_url;
    EXPECT_EQ(dev.scheme(), "http");
    EXPECT_EQ(dev.host(), "127.0.0.1");
    EXPECT_EQ(dev.port(), 5199);
    EXPECT_EQ(dev.path(), "/");
    EXPECT_EQ(dev.href(), "http://127.0.0.1:5199/");
    EXPECT_EQ(context.config.frontend_dist, "../../morvane/dist-desktop");

    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                            "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(context.config.icons, icons);
    for (const auto& icon : icons) EXPECT_TRUE(std::filesystem::is_regular_file(resources / icon)) << icon;
    EXPECT_FALSE(context.config.copyright.has_value());
}

TEST(AppContext, PluginSettingsHaveTheirExactShapes) {
    const auto context = built();
    std::vector<std::string> names;
    for (const auto& [name, value] : context.config.plugins) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"deep-link", "updater"}));

    // dump() keeps the insertion order, so these compare key order too.
    const bool stage = shell::is_stage_identifier(context.config.identifier);
    EXPECT_EQ(context.config.plugins.at("deep-link").dump(),
              stage ? R"({"desktop":{"schemes":["morvane-stage"]}})" : R"({"desktop":{"schemes":["morvane"]}})");
    const std::string updater = std::string(R"({"endpoints":["https://)") + shell::build_settings::update_host +
                                R"(/morvane/prod/latest.json"],"pubkey":")" + shell::build_settings::updater_pubkey +
                                R"(","requireSignedVersion":true,"windows":{"installMode":"passive"}})";
    EXPECT_EQ(context.config.plugins.at("updater").dump(), updater);
    EXPECT_EQ(std::strlen(shell::build_settings::updater_pubkey), 152u);
}

TEST(AppContext, PackageInformation) {
    const auto context = built();
    const auto& package = context.package;
    EXPECT_EQ(package.name, "Morvane");
    EXPECT_EQ(package.version.major, std::uint64_t{MORVANE_PROJECT_VERSION_MAJOR});
    EXPECT_EQ(package.version.minor, std::uint64_t{MORVANE_PROJECT_VERSION_MINOR});
    EXPECT_EQ(package.version.patch, std::uint64_t{MORVANE_PROJECT_VERSION_PATCH});
    EXPECT_TRUE(package.version.pre_release.empty());
    EXPECT_TRUE(package.version.build_metadata.empty());
    EXPECT_EQ(package.version.to_string(), MORVANE_PROJECT_VERSION);
    EXPECT_EQ(package.version.to_string(), context.config.version);
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Morvane: implant planning on your computer");
    EXPECT_EQ(package.package_name, "morvane-desktop");
}

TEST(AppContext, DefaultIconIsThePixelsOfTheFirstPng) {
    const auto context = built();
    const auto& icon = context.default_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);

    const auto path = resources / context.config.icons.front();
    GError* error = nullptr;
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> png(gdk_pixbuf_new_from_file(path.c_str(), &error),
                                                             &g_object_unref);
    ASSERT_TRUE(png) << (error ? error->message : "no error");
    ASSERT_EQ(gdk_pixbuf_get_width(png.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(png.get()), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png.get()));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(png.get()), 4);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(png.get()));
    const guint8* pixels = gdk_pixbuf_read_pixels(png.get());
    for (std::size_t row = 0; row < 32; ++row) {
        const std::vector<std::uint8_t> expected(pixels + row * stride, pixels + row * stride + 128);
        const std::vector<std::uint8_t> actual(icon.rgba.begin() + static_cast<std::ptrdiff_t>(row * 128),
                                               icon.rgba.begin() + static_cast<std::ptrdiff_t>(row * 128 + 128));
        ASSERT_EQ(actual, expected) << "row " << row;
    }
}

TEST(AppContext, AssetsAreMovedInUnchanged) {
    static constexpr std::array<std::uint8_t, 3> stream = {1, 2, 3};
    static constexpr std::array<AssetEntry, 1> entries = {AssetEntry{"/index.html", stream}};
    auto context = shell::build_app_context(AssetTable{entries});
    ASSERT_TRUE(context.has_value()) << context.error();
    ASSERT_EQ(context->assets.entries().size(), 1u);
    EXPECT_EQ(context->assets.entries().data(), entries.data());
}

TEST(AppContext, GrantsAreBuiltIn) {
    const auto context = built();
    EXPECT_TRUE(context.grants.has_app_manifest);
    std::vector<std::string> commands;
    for (const auto& [command, grants] : context.grants.allowed) commands.push_back(command);
    EXPECT_EQ(commands, (std::vector<std::string>{"leave", "leave_answer", "model", "sign_in"}));
}

TEST(AppContext, HasUpdaterOnlyWithTheExactKey) {
    struct Case {
        std::vector<std::string> plugin_names;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{"deep-link", "updater"}, true},
        {{"updater"}, true},
        {{"deep-link"}, false},
        {{}, false},
        {{"Updater"}, false},
        {{"updater "}, false},
        {{"updaters"}, false},
    };
    auto context = built();
    EXPECT_TRUE(shell::has_updater(context));
    for (const auto& c : cases) {
        context.config.plugins.clear();
        for (const auto& name : c.plugin_names) context.config.plugins.emplace(name, nlohmann::ordered_json::object());
        EXPECT_EQ(shell::has_updater(context), c.expected) << ::testing::PrintToString(c.plugin_names);
    }
}

TEST(AppContext, StageIdentifiersEndInDotStage) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.morvane.stage", true},
        {"com.morvane.app.stage", true},
        {".stage", true},
        {"com.morvane.app", false},
        {"com.stage.app", false},
        {"x.stage.y", false},
        {"com.morvane.Stage", false},
        {"com.morvane.stage.", false},
        {"com.morvanestage", false},
        {"stage", false},
        {"", false},
        {"a.st", false},
    };
    for (const auto& [identifier, stage] : cases)
        EXPECT_EQ(shell::is_stage_identifier(identifier), stage) << '"' << identifier << '"';
}

TEST(AppContext, CompiledValuesThatDoNotParseStopTheBuild) {
    struct Case {
        const char* name;
        void (*spoil)(shell::CompiledValues&);
        std::string parse_error;  // the parser's own error for the spoiled text
    };
    const std::string bad_url = "http://127.0.0.1:99999/";
    const std::string bad_version = "1.0.0776-";
    const std::string bad_pattern = std::string(shell::build_settings::us_origin) + "/guide/(";
    const std::vector<Case> cases = {
        {"development server address", [](auto& v) { v.dev_url = "http://127.0.0.1:99999/"; },
         error_of(platform::Url::parse(bad_url))},
        {"version", [](auto& v) { v.version = "1.0.0776-"; }, error_of(platform::SemVer::parse(bad_version))},
        {"EU pattern", [](auto& v) { v.eu_pattern = std::string(shell::build_settings::us_origin) + "/guide/("; },
         error_of(platform::UrlPattern::parse(bad_pattern))},
        {"US pattern", [](auto& v) { v.us_pattern = std::string(shell::build_settings::us_origin) + "/guide/("; },
         error_of(platform::UrlPattern::parse(bad_pattern))},
    };
    ASSERT_TRUE(shell::build_app_context(AssetTable{}, shell::compiled_values()).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = shell::compiled_values();
        c.spoil(values);
        const auto context = shell::build_app_context(AssetTable{}, values);
        ASSERT_FALSE(context.has_value());
        ASSERT_FALSE(c.parse_error.empty());
        EXPECT_NE(context.error().find(c.parse_error), std::string::npos) << context.error();
    }
}

}  // namespace
