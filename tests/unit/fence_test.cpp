// The navigation fence in both build flavours, and the two web-view hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/src/navigation.hpp"
#include "shell/src/policy.hpp"
#include "tests/unit/fake_window_shell.hpp"

namespace {

using shell::policy::Fence;

// These return the build's configured origins as std::string, so cases can be written by joining
// paths, ports and prefixes onto them.
std::string eu() { return shell::build_settings::eu_origin; }
std::string us() { return shell::build_settings::us_origin; }
std::string stage() { return shell::build_settings::stage_origin; }
std::string sign_in() { return shell::build_settings::sign_in_origin; }
// "https://eu.example" -> "eu.example"
std::string host_of(const std::string& origin) { return origin.substr(std::string("https://").size()); }
// Upper-cases byte by byte. The cast to unsigned char keeps std::toupper's argument in range for
// bytes above 127. The fence table uses it to show that a host written in capitals still counts as
// the same origin.
std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A text that fails to parse is reported, with the text itself, as a test failure. The caller then
// gets the parse of "about:invalid" instead, so one bad row does not stop the rest of a loop.
platform::Url parsed(const std::string& text) {
    auto url = platform::Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url ? *url : *platform::Url::parse("about:invalid");
}

// One address, with the fence verdict expected in production (staging flag false) and in staging
// (flag true).
struct FenceCase {
    std::string url;
    Fence production;
    Fence staging;
};

// The fence test and the navigation hook test share this table. The local origin must match
// exactly: another host or an explicit port is refused. Only plain about:blank passes, while data:
// and blob: pass whatever they hold. Because ":443" is the https default, eu() + ":443/guide/" has
// the same origin as eu() and follows its row, while ":8443", plain http or a longer host go
// outside. An https region or sign-in page is allowed in production and sent outside in staging,
// and the staging origin is the reverse. Other schemes are refused.
std::vector<FenceCase> fence_cases() {
    // The single-letter aliases keep each row on one line.
    const auto A = Fence::Allow, E = Fence::External, R = Fence::Refuse;
    return {
        {"about:blank", A, A},
        {"about:blank#top", R, R},
        {"about:blank?x", R, R},
        {"about:srcdoc", R, R},
        {"data:text/html,<script>alert(1)</script>", A, A},
        {"data:,", A, A},
        {"blob:morvane-app://localhost/0b6f7a52-1d2e-4c5a-9b7e-2f1f7c3d9e10", A, A},
        {"blob:https://evil.example/abc", A, A},
        {"morvane-app://localhost/", A, A},
        {"morvane-app://localhost/index.html?patients#x", A, A},
        {"morvane-app://localhost", A, A},
        {"morvane-app://elsewhere/", R, R},
        {"morvane-app://localhost:8080/", R, R},
        {eu() + "/guide/?patients", A, E},
        {us() + "/anything/at/all", A, E},
        {eu() + ":443/guide/", A, E},
        {eu() + ":8443/guide/", E, E},
        {"https://" + upper(host_of(eu())) + "/guide/", A, E},
        {"http://" + host_of(eu()) + "/guide/", E, E},
        {"http://" + host_of(stage()) + "/guide/", E, E},
        {sign_in() + "/morvane/oauth-start?challenge=00", A, E},
        {stage() + "/guide/?patients", E, A},
        {"https://" + host_of(eu()) + ".evil.example/", E, E},
        {"https://user@" + host_of(eu()) + "/", A, E},
        {"https://example.org/help", E, E},
        {"http://127.0.0.1:5199/", E, E},
        {"mailto:someone@example.org", R, R},
        {"file:///etc/passwd", R, R},
        {"javascript:alert(1)", R, R},
        {"morvane://auth?ott=a&region=eu&challenge=b", R, R},
        {"morvane-stage://auth?ott=a&region=stage&challenge=b", R, R},
        {"ftp://example.org/", R, R},
        {"ws://localhost/", R, R},
    };
}

// Each case runs through fence against the parsed platform::local_origin, once with the staging
// flag false and once with it true.
TEST(Fence, EveryCaseInBothFlavours) {
    const auto local = parsed(std::string(platform::local_origin));
    for (const auto& c : fence_cases()) {
        const auto url = parsed(c.url);
        EXPECT_EQ(shell::policy::fence(url, local, false), c.production) << "production: " << c.url;
        EXPECT_EQ(shell::policy::fence(url, local, true), c.staging) << "stage: " << c.url;
    }
}

// Production lists two regions, eu before us. Staging lists only stage and signs in on the stage
// origin itself.
TEST(Fence, RegionsAndSignInOriginByFlavour) {
    const auto production = shell::policy::regions(false);
    ASSERT_EQ(production.size(), 2u);
    EXPECT_EQ(production[0].key, "eu");
    EXPECT_EQ(production[0].origin, eu());
    EXPECT_EQ(production[1].key, "us");
    EXPECT_EQ(production[1].origin, us());
    const auto staging = shell::policy::regions(true);
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(staging[0].key, "stage");
    EXPECT_EQ(staging[0].origin, stage());
    EXPECT_EQ(shell::policy::sign_in_origin(false), sign_in());
    EXPECT_EQ(shell::policy::sign_in_origin(true), stage());
    // Each origin is already in the form a parsed URL's origin takes.
    for (const auto& origin : {eu(), us(), stage(), sign_in()}) EXPECT_EQ(parsed(origin + "/").origin(), origin);
}

// Each test starts with a FakeApp whose registry holds an AppContext carrying only the production
// identifier, so the hooks follow the production column. TearDown shuts down whichever app the
// member holds at the end.
class Hooks : public ::testing::Test {
protected:
    void SetUp() override { use_identifier("com.morvane.morvane"); }
    void TearDown() override { app->shutdown(); }

    // Only the identifier of the new context is set, and the flavour is read from it.
    void use_identifier(std::string identifier) {
        auto context = std::make_shared<shell::AppContext>();
        context->config.identifier = std::move(identifier);
        app->registry().manage(std::move(context));
    }

    std::shared_ptr<fake::FakeApp> app = fake::FakeApp::create();
};

// navigation_allowed answers true only for Allow. An External verdict also hands the URL's href to
// the opener exactly once, while Allow and Refuse open nothing. Counts are compared with the count
// before each case because the opened list grows across the loop.
TEST_F(Hooks, NavigationFollowsTheFenceAndOpensOnlyOutsideWebAddresses) {
    for (const auto& c : fence_cases()) {
        const std::size_t opened_before = app->opened_urls().size();
        const auto url = parsed(c.url);
        EXPECT_EQ(shell::navigation_allowed(app, url), c.production == Fence::Allow) << c.url;
        const auto opened = app->opened_urls();
        if (c.production == Fence::External) {
            ASSERT_EQ(opened.size(), opened_before + 1) << c.url;
            EXPECT_EQ(opened.back(), url.href());
        } else {
            EXPECT_EQ(opened.size(), opened_before) << c.url;
        }
    }
}

// The same staging address is refused under the production identifier and allowed once a fresh app
// carries the staging one. Identifiers that differ from the staging one by case, by an extra
// character or in arrangement all read as production.
TEST_F(Hooks, TheFlavourComesFromTheIdentifierAtEveryUse) {
    const auto staging = parsed(stage() + "/guide/");
    EXPECT_FALSE(shell::navigation_allowed(app, staging));
    app = fake::FakeApp::create();
    use_identifier("com.morvane.morvane.stage");
    EXPECT_TRUE(shell::navigation_allowed(app, staging));
    for (const char* production : {"com.morvane.morvane.STAGE", "com.morvane.morvane.stage2", "com.morvane.stage."}) {
        app->shutdown();
        app = fake::FakeApp::create();
        use_identifier(production);
        EXPECT_FALSE(shell::policy::is_stage(app)) << production;
    }
}

// Every new-window request is denied. An https address goes to the opener whatever the fence would
// say of it, so region and sign-in pages reach the browser too, while http, mailto, the app
// scheme, about: and javascript: open nothing.
TEST_F(Hooks, NewWindowsNeverOpenAndOnlyHttpsReachesTheBrowser) {
    struct Case {
        std::string url;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/help", true},
        {eu() + "/guide/?patients", true},
        {sign_in() + "/", true},
        {"http://example.org/", false},
        {"mailto:someone@example.org", false},
        {"morvane-app://localhost/", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        const std::size_t before = app->opened_urls().size();
        const auto url = parsed(c.url);
        EXPECT_EQ(shell::deny_new_window(app, url, platform::NewWindowFeatures{}), platform::NewWindowAnswer::deny)
            << c.url;
        const auto opened = app->opened_urls();
        ASSERT_EQ(opened.size(), before + (c.opened ? 1 : 0)) << c.url;
        if (c.opened) {
            EXPECT_EQ(opened.back(), url.href());
        }
    }
}

// An opener that fails leaves both hooks answering as before: navigation to an outside https page
// is still refused and the new window is still denied.
TEST_F(Hooks, AFailingOpenerChangesNoAnswer) {
    app->fail_opener("no handler");
    EXPECT_FALSE(shell::navigation_allowed(app, parsed("https://example.org/")));
    EXPECT_EQ(shell::deny_new_window(app, parsed("https://example.org/"), {}), platform::NewWindowAnswer::deny);
}

}  // namespace
