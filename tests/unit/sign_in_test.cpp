// Browser sign-in: digests, the deep-link checks, the verifier's life, and the
// notifications of any shape that reach the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/src/policy.hpp"
#include "shell/src/shell_state.hpp"
#include "shell/src/sign_in.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

// A fixed verifier and its challenge, worked out independently:
// printf %s "$verifier" | sha256sum
const std::string verifier = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string challenge = "2a8abfa8cb9906290437854193ca6bca41d4d4e26d1d454bd66a35158095e737";

// Parses a table link. A text that fails to parse is reported as a failure but still yields a URL,
// so the loop carries on and auth_target is still called with something.
platform::Url parsed(const std::string& text) {
    auto url = platform::Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url ? *url : *platform::Url::parse("about:invalid");
}

// Checks that hex writes each byte as two lowercase digits and keeps the leading zero (0x0f gives
// "0f"), that empty input gives an empty string, that sha256_hex matches known digests, and that
// the fixed verifier hashes, as text, to the fixed challenge that the link table relies on.
TEST(Digests, HexAndSha256) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(shell::policy::hex(bytes), "000fa5ff");
    EXPECT_EQ(shell::policy::hex({}), "");
    EXPECT_EQ(shell::policy::sha256_hex(std::string_view("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(shell::policy::sha256_hex(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(shell::policy::sha256_hex(verifier), challenge);
}

// One row of the link table. stage selects the stage build's scheme and region list. An empty
// region means auth_target must refuse the link. token is the ott the accepted target must carry;
// refused rows never read it, so it defaults to empty.
struct LinkCase {
    std::string name;
    std::string link;
    bool stage;
    std::optional<std::string> region;  // nothing: refused
    std::string token = "";             // the token the target carries
};

// Every row that should pass carries the right challenge through c. t128 is the longest token the
// table accepts, so adding one more 'a' gives the shortest refused one. The rows expect the
// following: the last duplicate ott wins even when it then fails, percent escapes decode before
// the token check, host, region and challenge compare case-sensitively while the scheme does not,
// and each build takes only its own scheme and regions.
std::vector<LinkCase> link_cases() {
    const std::string c = "&challenge=" + challenge;
    const std::string t128(128, 'a');
    return {
        {"valid", "morvane://auth?ott=abc_DEF-123&region=eu" + c, false, "eu", "abc_DEF-123"},
        {"us region", "morvane://auth?region=us&ott=x" + c, false, "us", "x"},
        {"path slash", "morvane://auth/?ott=x&region=eu" + c, false, "eu", "x"},
        {"other path", "morvane://auth/x?ott=x&region=eu" + c, false, std::nullopt},
        {"fragment ignored", "morvane://auth?ott=x&region=eu" + c + "#whatever", false, "eu", "x"},
        {"other keys ignored", "morvane://auth?a=1&ott=x&&region=eu&b" + c, false, "eu", "x"},
        {"last ott wins", "morvane://auth?ott=first&ott=second&region=eu" + c, false, "eu", "second"},
        {"last ott wins, bad", "morvane://auth?ott=good&ott=b.d&region=eu" + c, false, std::nullopt},
        {"128-byte token", "morvane://auth?ott=" + t128 + "&region=eu" + c, false, "eu", t128},
        {"129-byte token", "morvane://auth?ott=" + t128 + "a&region=eu" + c, false, std::nullopt},
        {"empty token", "morvane://auth?ott=&region=eu" + c, false, std::nullopt},
        {"no token", "morvane://auth?region=eu" + c, false, std::nullopt},
        {"dot in token", "morvane://auth?ott=a.b&region=eu" + c, false, std::nullopt},
        {"tilde in token", "morvane://auth?ott=a~b&region=eu" + c, false, std::nullopt},
        {"plus is a space", "morvane://auth?ott=a+b&region=eu" + c, false, std::nullopt},
        {"escaped space", "morvane://auth?ott=a%20b&region=eu" + c, false, std::nullopt},
        {"escaped fragment", "morvane://auth?ott=a%23b&region=eu" + c, false, std::nullopt},
        {"escapes decode", "morvane://auth?ott=%61%5Fb&region=eu" + c, false, "eu", "a_b"},
        {"upper-case challenge", "morvane://auth?ott=x&region=eu&challenge=2A8ABFA8CB" + challenge.substr(10), false,
         std::nullopt},
        {"wrong challenge", "morvane://auth?ott=x&region=eu&challenge=" + std::string(64, '0'), false, std::nullopt},
        {"no challenge", "morvane://auth?ott=x&region=eu", false, std::nullopt},
        {"region in capitals", "morvane://auth?ott=x&region=EU" + c, false, std::nullopt},
        {"no region", "morvane://auth?ott=x" + c, false, std::nullopt},
        {"stage key in production", "morvane://auth?ott=x&region=stage" + c, false, std::nullopt},
        {"stage key in stage", "morvane-stage://auth?ott=x&region=stage" + c, true, "stage", "x"},
        {"eu in stage", "morvane-stage://auth?ott=x&region=eu" + c, true, std::nullopt},
        {"production scheme in stage", "morvane://auth?ott=x&region=stage" + c, true, std::nullopt},
        {"stage scheme in production", "morvane-stage://auth?ott=x&region=eu" + c, false, std::nullopt},
        {"host in capitals", "morvane://AUTH?ott=x&region=eu" + c, false, std::nullopt},
        {"other host", "morvane://login?ott=x&region=eu" + c, false, std::nullopt},
        {"scheme in capitals", "MORVANE://auth?ott=x&region=eu" + c, false, "eu", "x"},
        {"no query", "morvane://auth", false, std::nullopt},
        {"https", "https://auth/?ott=x&region=eu" + c, false, std::nullopt},
    };
}

// A refusal must match the row exactly. An accepted link must name the expected region and target
// that region's origin from regions(c.stage), with ott and verifier in the fragment. For example,
// the "valid" row must give origin + "/guide/?patients#ott=abc_DEF-123&verifier=" + verifier.
TEST(AuthTarget, EveryCheckInOrder) {
    for (const auto& c : link_cases()) {
        const auto result = shell::policy::auth_target(parsed(c.link), c.stage, verifier);
        ASSERT_EQ(result.has_value(), c.region.has_value()) << c.name;
        if (!result) continue;
        EXPECT_EQ(result->region, *c.region) << c.name;
        const auto rows = shell::policy::regions(c.stage);
        const auto origin = std::ranges::find(rows, *c.region, &shell::policy::Region::key)->origin;
        EXPECT_EQ(result->target.href(),
                  std::string(origin) + "/guide/?patients#ott=" + c.token + "&verifier=" + verifier)
            << c.name;
    }
}

// Sets up a fake app with one window named "main" and a Shell state plus an AppContext in the
// registry. The app data directory sits under a scratch directory, and deep-link notifications go
// to on_deep_link.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        app->registry().manage(state);
        app->registry().manage(std::make_shared<shell::AppContext>());
        window = app->add_window("main");
        app->set_app_data_dir(data.path() / "data");
        // As the setup step subscribes it.
        static_cast<void>(app->listen_deep_links(
            [app = app](const std::string& payload) { shell::on_deep_link(app, payload); }));
        // The main thread starts last, so the state, window, data directory and listener are all
        // in place before any notification runs.
        app->start_main_thread();
    }
    void TearDown() override {
        // Waits up to 5 s (500 × 10 ms) for any guard a test left running, then fails if busy is
        // still set. Only after that does it shut the app down.
        for (int i = 0; i < 500 && state->busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(state->busy.load());
        app->shutdown();
    }

    // Starts a sign-in and gives the challenge that went to the browser.
    std::string start() {
        EXPECT_TRUE(shell::start_sign_in(app).has_value());
        const auto opened = app->opened_urls();
        EXPECT_FALSE(opened.empty());
        if (opened.empty()) return {};
        // The challenge is whatever follows this fixed oauth-start prefix in the last URL the fake
        // opened. The remainder is returned even when the prefix check fails, so later assertions
        // show what was actually sent.
        const std::string prefix = std::string(shell::build_settings::sign_in_origin) +
                                   "/morvane/oauth-start?challenge=";
        EXPECT_EQ(opened.back().substr(0, prefix.size()), prefix);
        return opened.back().substr(prefix.size());
    }
    // Builds a production link for the eu region. Callers pass the challenge that was sent to get
    // a valid link, or another challenge to provoke a refusal.
    static std::string link_for(const std::string& with_challenge, const std::string& ott = "tok") {
        return "morvane://auth?ott=" + ott + "&region=eu&challenge=" + with_challenge;
    }
    // Wraps links in a JSON array of strings, the notification shape the listener acts on.
    static std::string payload(const std::vector<std::string>& links) { return nlohmann::json(links).dump(); }

    // The page holds nothing unsaved: every guard that asks gets that answer.
    void page_answers_nothing_unsaved() {
        // Any script the window runs answers false through the pending sender, if one exists. With
        // that answer the guard goes ahead and navigates.
        window->on_script([this](const std::string&) {
            auto answer = state->answer.lock();
            if (answer->sender) answer->sender->send(false);
        });
    }
    // Polls busy for up to 5 s. Returns false if a guard never finished.
    bool wait_until_idle() {
        for (int i = 0; i < 500; ++i) {
            if (!state->busy.load()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Returns the region file's bytes exactly, or nothing if the file is absent. Tests compare
    // with "eu", so any trailing newline would fail them.
    std::optional<std::string> region_text() const {
        std::ifstream file(data.path() / "data" / "region", std::ios::binary);
        if (!file) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // Counts "show" entries in the window's call log. Tests compare the count before and after a
    // delivery.
    std::size_t shows() const {
        const auto calls = window->calls();
        return static_cast<std::size_t>(std::ranges::count(calls, std::string("show")));
    }

    // data is declared first, so the scratch directory is created before, and destroyed after, the
    // state and app that write into it.
    testing_support::ScratchDir data;
    std::shared_ptr<shell::Shell> state = std::make_shared<shell::Shell>();
    std::shared_ptr<fake::FakeApp> app = fake::FakeApp::create();
    std::shared_ptr<fake::FakeWindow> window;
};

// The challenge sent must be 64 lowercase hex digits. The verifier kept in state must have the
// same shape and hash to that challenge.
TEST_F(SignIn, StartKeepsAVerifierWhoseDigestIsTheChallenge) {
    const std::string challenge_sent = start();
    EXPECT_TRUE(std::regex_match(challenge_sent, std::regex("[0-9a-f]{64}"))) << challenge_sent;
    const auto kept = *state->verifier.lock();
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(std::regex_match(*kept, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(shell::policy::sha256_hex(*kept), challenge_sent);
    // The window itself does not move.
    EXPECT_TRUE(window->navigations().empty());
}

// Even when the browser opener fails, start_sign_in returns a value and the verifier stays
// pending.
TEST_F(SignIn, AFailingBrowserStillLeavesTheVerifierPending) {
    app->fail_opener("no browser");
    EXPECT_TRUE(shell::start_sign_in(app).has_value());
    EXPECT_TRUE(state->verifier.lock()->has_value());
}

// Traces the full path. The link arrives, the guard asks the page, and the page reports nothing
// unsaved. Then "eu" is written, the verifier is consumed, and the window navigates once to the eu
// origin with ott=tok. Delivering the same link again only shows the window again.
TEST_F(SignIn, AValidLinkRemembersTheRegionAndMovesTheWindowOnce) {
    page_answers_nothing_unsaved();
    const std::string sent = start();
    const std::string link = link_for(sent);
    app->deliver_deep_links(payload({link}));
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(region_text(), "eu");
    const auto verifier_kept = state->verifier.lock()->has_value();
    EXPECT_FALSE(verifier_kept);
    const auto navigations = window->navigations();
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_TRUE(navigations[0].starts_with(std::string(shell::build_settings::eu_origin) +
                                           "/guide/?patients#ott=tok&verifier="));
    // The same link again only brings the window forward.
    const std::size_t shown = shows();
    app->deliver_deep_links(payload({link}));
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(window->navigations().size(), 1u);
    EXPECT_EQ(shows(), shown + 1);
}

// Tries three refused links: a token with a dot, a wrong challenge, and a us link with no
// challenge. Shows are counted right after each delivery without waiting, so each show happens
// inside the delivery. The verifier stays, no guard starts, and no region is written.
TEST_F(SignIn, InvalidLinksOnlyShowTheWindowAndKeepTheVerifier) {
    const std::string sent = start();
    for (const auto& link : {link_for(sent, "bad.token"), link_for(std::string(64, '0')),
                             std::string("morvane://auth?ott=x&region=us")}) {
        const std::size_t shown = shows();
        app->deliver_deep_links(payload({link}));
        EXPECT_EQ(shows(), shown + 1) << link;
    }
    EXPECT_TRUE(state->verifier.lock()->has_value());
    EXPECT_FALSE(state->busy.load());
    EXPECT_TRUE(window->navigations().empty());
    EXPECT_FALSE(region_text().has_value());
}

// With no sign-in started there is no verifier, so even a link carrying the fixed challenge only
// shows the window.
TEST_F(SignIn, ALinkWithoutASignInOnlyShowsTheWindow) {
    app->deliver_deep_links(payload({link_for(challenge)}));
    EXPECT_EQ(shows(), 1u);
    EXPECT_FALSE(state->busy.load());
}

// A second start replaces the verifier. The first challenge's link is then refused without setting
// busy, and only the second one navigates.
TEST_F(SignIn, OnlyTheNewestChallengeIsAccepted) {
    page_answers_nothing_unsaved();
    const std::string first = start();
    const std::string second = start();
    ASSERT_NE(first, second);
    app->deliver_deep_links(payload({link_for(first)}));
    EXPECT_FALSE(state->busy.load());
    app->deliver_deep_links(payload({link_for(second)}));
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(window->navigations().size(), 1u);
}

// Both links are judged and each shows the window, for two shows, but only the first one's token
// reaches the single navigation.
TEST_F(SignIn, TwoValidLinksInOneNotificationUseTheFirst) {
    page_answers_nothing_unsaved();
    const std::string sent = start();
    app->deliver_deep_links(payload({link_for(sent, "first"), link_for(sent, "second")}));
    ASSERT_TRUE(wait_until_idle());
    const auto navigations = window->navigations();
    ASSERT_EQ(navigations.size(), 1u);
    EXPECT_NE(navigations[0].find("ott=first&"), std::string::npos);
    EXPECT_EQ(shows(), 2u);
}

// While busy is set, a valid link is dropped and the verifier is cleared. Resending the same link
// after the guard ends then finds nothing pending: no navigation and no region file.
TEST_F(SignIn, ALinkWhileAGuardRunsIsDroppedWithItsVerifier) {
    const std::string sent = start();
    state->busy.store(true);  // a guard in progress
    app->deliver_deep_links(payload({link_for(sent)}));
    EXPECT_FALSE(state->verifier.lock()->has_value());
    state->busy.store(false);
    page_answers_nothing_unsaved();
    app->deliver_deep_links(payload({link_for(sent)}));
    ASSERT_TRUE(wait_until_idle());
    EXPECT_TRUE(window->navigations().empty());
    EXPECT_FALSE(region_text().has_value());
}

// Here the page answers true, so the guard raises a dialog. Choosing "Stay" ends the guard with no
// navigation and no region stored.
TEST_F(SignIn, StayingWithUnsavedWorkChangesNothing) {
    window->on_script([this](const std::string&) {
        auto answer = state->answer.lock();
        if (answer->sender) answer->sender->send(true);
    });
    const std::string sent = start();
    app->deliver_deep_links(payload({link_for(sent)}));
    ASSERT_TRUE(app->wait_for_dialogs(1));
    ASSERT_TRUE(app->answer_dialog("Stay"));
    ASSERT_TRUE(wait_until_idle());
    EXPECT_TRUE(window->navigations().empty());
    EXPECT_FALSE(region_text().has_value());
}

// Each malformed notification is dropped whole, even when a valid link sits beside the bad entry.
// The cases are an empty text, non-JSON, a non-array, an array with a number, null or non-URL
// entry, invalid UTF-8, a truncated array, 100000 open brackets, and a 1 MiB string entry. Nothing
// is shown and the verifier survives.
TEST_F(SignIn, NotificationsOfAnyShapeAreIgnoredWhole) {
    const std::string sent = start();
    const std::string valid = link_for(sent);
    const std::vector<std::string> payloads = {
        "",
        "not json",
        "{\"links\": []}",
        "\"" + valid + "\"",
        "[" + nlohmann::json(valid).dump() + ", 7]",
        "[" + nlohmann::json(valid).dump() + ", \"not a url\"]",
        "[" + nlohmann::json(valid).dump() + ", null]",
        std::string("[\"morvane://auth?ott=\xff\xfe\"]"),
        std::string("\xff\xfe\xfd"),
        "[" + nlohmann::json(valid).dump(),
        std::string(100000, '['),
        "[" + nlohmann::json(valid).dump() + "," + nlohmann::json(std::string(1 << 20, 'a')).dump() + "]",
    };
    for (const auto& text : payloads) {
        app->deliver_deep_links(text);
        EXPECT_FALSE(state->busy.load()) << text.substr(0, 60);
    }
    EXPECT_EQ(shows(), 0u);
    EXPECT_TRUE(state->verifier.lock()->has_value());
    // Many links at once: each is judged, the window shown for each.
    std::vector<std::string> many(2000, "morvane://auth?ott=x");
    app->deliver_deep_links(payload(many));
    EXPECT_EQ(shows(), 2000u);
    EXPECT_TRUE(state->verifier.lock()->has_value());
}

}  // namespace
