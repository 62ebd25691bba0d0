// The guarded navigations and the region memory they read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/src/places.hpp"
#include "shell/src/region.hpp"
#include "shell/src/shell_state.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

const std::string eu = shell::build_settings::eu_origin;
const std::string us = shell::build_settings::us_origin;
const std::string local_start = "morvane-app://localhost/";

class Places : public ::testing::Test {
protected:
    void SetUp() override {
        app->registry().manage(std::make_shared<shell::Shell>());
        app->registry().manage(context);
        window = app->add_window("main");
        app->set_app_data_dir(folder());
    }
    void TearDown() override { app->shutdown(); }

    std::filesystem::path folder() const { return data.path() / "app-data"; }
    std::filesystem::path file() const { return folder() / "region"; }
    void write_region(const std::string& bytes) const {
        std::filesystem::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << bytes;
    }

    testing_support::ScratchDir data;
    std::shared_ptr<shell::AppContext> context = std::make_shared<shell::AppContext>();
    std::shared_ptr<fake::FakeApp> app = fake::FakeApp::create();
    std::shared_ptr<fake::FakeWindow> window;
};

TEST_F(Places, RememberedReadsTheKeyTrimmedAndExact) {
    struct Case {
        std::string bytes;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"eu", eu},
        {"us", us},
        {"eu\n", eu},
        {"  us \r\n", us},
        {"\t\u00a0eu\u3000", eu},  // no-break and ideographic spaces are white space too
        {"EU", std::nullopt},
        {"stage", std::nullopt},
        {"e u", std::nullopt},
        {"", std::nullopt},
        {"\xc2\x85" "eu\xe2\x80\xa8", eu},  // next line, line separator
        {"eu\xff", std::nullopt},
        {"\xed\xa0\x80" "eu", std::nullopt},  // an encoded surrogate is not UTF-8
        {"\xc0\xa0" "eu", std::nullopt},      // nor is an overlong space
        {std::string("eu\0", 3), std::nullopt},
        {"\xef\xbb\xbf" "eu", std::nullopt},  // a byte-order mark is not white space
        {std::string(1 << 20, ' ') + "eu", std::nullopt},  // too long to be a key
    };
    for (const auto& c : cases) {
        write_region(c.bytes);
        EXPECT_EQ(shell::remembered(app), c.origin) << '"' << c.bytes.substr(0, 20) << '"';
    }
}

TEST_F(Places, RememberedWithoutAFileOrFolder) {
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    std::filesystem::create_directories(file());  // a folder where the file should be
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    app->set_app_data_dir(std::nullopt);
    EXPECT_EQ(shell::region_file(app), std::nullopt);
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    shell::remember(app, "eu");  // nowhere to write: nothing happens
}

TEST_F(Places, TheStageFlavourKnowsOnlyItsOwnKey) {
    context->config.identifier = "com.morvane.morvane.stage";
    write_region("eu");
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    write_region("stage\n");
    EXPECT_EQ(shell::remembered(app), std::string(shell::build_settings::stage_origin));
}

TEST_F(Places, RememberWritesTheKeyAloneCreatingTheFolder) {
    shell::remember(app, "us");
    std::ifstream in(file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "us");
    shell::remember(app, "eu");
    EXPECT_EQ(shell::remembered(app), eu);
}

TEST_F(Places, EachPlaceByRegionState) {
    struct Case {
        const char* name;
        void (*place)(const platform::AppHandle&);
        std::optional<std::string> region;     // the file before
        std::optional<std::string> navigated;  // nothing: the window stays
        bool file_stays;
        bool signs_in;
    };
    const Case cases[] = {
        {"patients, eu", shell::to_patients, "eu", eu + "/guide/?patients", true, false},
        {"patients, us", shell::to_patients, "us\n", us + "/guide/?patients", true, false},
        {"patients, none", shell::to_patients, std::nullopt, std::nullopt, false, true},
        {"patients, EU", shell::to_patients, "EU", std::nullopt, true, true},
        {"sign out, eu", shell::sign_out, "eu", eu + "/guide/?patients&signout=1", true, false},
        {"sign out, EU", shell::sign_out, "EU", local_start, false, false},
        {"sign out, none", shell::sign_out, std::nullopt, local_start, false, false},
        {"signed out, eu", shell::to_signed_out, "eu", local_start, false, false},
        {"signed out, none", shell::to_signed_out, std::nullopt, local_start, false, false},
        {"local, eu", shell::to_local, "eu", local_start, true, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file());
        if (c.region) write_region(*c.region);
        const std::size_t navigations = window->navigations().size();
        const std::size_t opened = app->opened_urls().size();
        c.place(app);
        const auto now = window->navigations();
        if (c.navigated) {
            ASSERT_EQ(now.size(), navigations + 1) << c.name;
            EXPECT_EQ(now.back(), *c.navigated) << c.name;
        } else {
            EXPECT_EQ(now.size(), navigations) << c.name;
        }
        EXPECT_EQ(std::filesystem::exists(file()), c.file_stays) << c.name;
        EXPECT_EQ(app->opened_urls().size(), opened + (c.signs_in ? 1 : 0)) << c.name;
    }
}

TEST_F(Places, GoNeedsTheWindowAndAnAddress) {
    shell::go(app, "not a url");
    EXPECT_TRUE(window->navigations().empty());
    window->fail_requests("gone");
    shell::go(app, local_start);  // a failed navigation is not reported
    app->remove_window("main");
    shell::go(app, local_start);
    EXPECT_EQ(window->navigations().size(), 1u);
}

}  // namespace
