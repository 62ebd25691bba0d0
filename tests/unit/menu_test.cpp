// The menu bar: its structure as data, the platform's rules for items and
// accelerators, and the routing of the shell's own items to the leave guard.
#include "shell/src/menu.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/menu.hpp"
#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/src/places.hpp"
#include "shell/src/policy.hpp"
#include "shell/src/quit.hpp"
#include "shell/src/shell_state.hpp"
#include "shell/src/start_up.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::StandardItem;

// One line per item, so a whole bar compares as a list of texts.
std::string describe(const platform::MenuItem& item) {
    // A separator prints as "---", so a whole submenu compares as a plain list of strings.
    if (std::holds_alternative<platform::Separator>(item)) return "---";
    // A custom item prints its id and its quoted text. It adds the accelerator only when one is
    // set, and " disabled" only when the item is not enabled. For example, id quit with
    // accelerator CmdOrCtrl+Q gives a line that ends in " CmdOrCtrl+Q".
    if (const auto* custom = std::get_if<platform::CustomMenuItem>(&item)) {
        return "custom " + custom->id + " \"" + custom->text + "\"" +
               (custom->accelerator ? " " + *custom->accelerator : "") + (custom->enabled ? "" : " disabled");
    }
    // Any item that is neither a separator nor custom must be a StandardMenuItem. A standard item
    // prints by its kind alone, so its About metadata never takes part in these list comparisons.
    switch (std::get<platform::StandardMenuItem>(item).kind) {
    case StandardItem::about: return "About";
    case StandardItem::services: return "Services";
    case StandardItem::hide: return "Hide";
    case StandardItem::hide_others: return "Hide Others";
    case StandardItem::show_all: return "Show All";
    case StandardItem::close_window: return "Close Window";
    case StandardItem::undo: return "Undo";
    case StandardItem::redo: return "Redo";
    case StandardItem::cut: return "Cut";
    case StandardItem::copy: return "Copy";
    case StandardItem::paste: return "Paste";
    case StandardItem::select_all: return "Select All";
    case StandardItem::minimize: return "Minimize";
    case StandardItem::maximize: return "Maximize";
    }
    // This is reached only for a kind value outside the listed enumerators. The "?" makes such an
    // item show up plainly in a failed comparison.
    return "?";
}

// Each item is described in order, so a comparison against an expected vector checks both the
// items and their order.
std::vector<std::string> describe(const std::vector<platform::MenuItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) lines.push_back(describe(item));
    return lines;
}

// Builds the real context from an empty asset table. A failed build is reported with its error
// text before the value is taken.
std::shared_ptr<shell::AppContext> product_context() {
    auto context = shell::build_app_context(shell::AssetTable{});
    EXPECT_TRUE(context) << context.error();
    return std::make_shared<shell::AppContext>(std::move(context).value());
}

// ---- the bar, built through the window shell ------------------------------------

class MenuBarTest : public ::testing::Test {
protected:
    // assemble registers the shell's parts on the builder with a fresh AppSlot, and build then
    // runs with the app's settings. The menu bar must exist afterwards, because every test below
    // dereferences it.
    void SetUp() override {
        shell::assemble(builder, context, std::make_shared<shell::AppSlot>());
        auto built = builder.build(shell::app_settings(context));
        ASSERT_TRUE(built) << built.error();
        ASSERT_TRUE(builder.menu_bar.has_value());
    }
    // Shuts down the app that the builder created, so no test leaves its threads running into the
    // next one.
    void TearDown() override { builder.app->shutdown(); }

    // Member initialisers run before SetUp, so the context already exists when SetUp hands it to
    // assemble.
    std::shared_ptr<shell::AppContext> context = product_context();
    fake::FakeAppBuilder builder;
};

TEST_F(MenuBarTest, HasTheFiveSubmenusWithTheirItemsInOrder) {
    struct Expected {
        std::string title;
        std::optional<std::string> id;
        std::vector<std::string> items;
    };
    // Five submenus in this order, each with its items as describe prints them. Only Window
    // carries an id, the platform's window_menu_id.
    const std::vector<Expected> expected = {
        {"Morvane", std::nullopt,
         {"About", "---", "Services", "---", "Hide", "Hide Others", "Show All", "---",
          "custom quit \"Quit Morvane\" CmdOrCtrl+Q"}},
        {"File", std::nullopt, {"custom local \"Open files from this computer\"", "---", "Close Window"}},
        {"Edit", std::nullopt, {"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}},
        {"Account", std::nullopt, {"custom patients \"Your patients\"", "custom sign-out \"Sign out\""}},
        {"Window", std::string(platform::window_menu_id), {"Minimize", "Maximize"}},
    };
    const auto& bar = *builder.menu_bar;
    // Asserting the size first keeps the index loop below from reading past either vector.
    ASSERT_EQ(bar.submenus.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& submenu = bar.submenus[i];
        EXPECT_EQ(submenu.title, expected[i].title);
        // The streamed title names the submenu that failed.
        EXPECT_EQ(submenu.id, expected[i].id) << submenu.title;
        EXPECT_TRUE(submenu.enabled) << submenu.title;
        EXPECT_EQ(describe(submenu.items), expected[i].items) << submenu.title;
    }
}

TEST_F(MenuBarTest, AboutCarriesNameVersionAndTheCreditLineWithoutCopyright) {
    // About is the first item of the first submenu, and it must be a standard item that carries
    // its metadata.
    const auto& first = std::get<platform::StandardMenuItem>(builder.menu_bar->submenus.at(0).items.at(0));
    ASSERT_TRUE(first.about.has_value());
    platform::AboutMetadata expected;
    expected.name = "Morvane";
    expected.version = context->package.version.to_string();
    // comments and credits hold the same text here. shown_about, checked below, shows it only
    // once.
    expected.comments = "AI segmentation: DentalSegmentator (Dot et al.), CC BY 4.0";
    expected.credits = "AI segmentation: DentalSegmentator (Dot et al.), CC BY 4.0";
    EXPECT_FALSE(context->config.copyright.has_value());
    EXPECT_EQ(*first.about, expected);

    // The panel shows the credit line once, under the version.
    const auto shown = platform::shown_about(*first.about);
    EXPECT_EQ(shown.comments, expected.comments);
    EXPECT_FALSE(shown.credits.has_value());
}

TEST(MenuBarCopyright, ComesFromTheConfigurationWhenItHasOne) {
    auto context = product_context();
    context->config.copyright = "Copyright 2026 Tessary";
    auto app = fake::FakeApp::create();
    app->registry().manage(context);
    // The menu is built straight from the app handle, with no builder. It returns a result that
    // can carry an error.
    auto bar = shell::menu(app);
    ASSERT_TRUE(bar) << bar.error();
    const auto& about = std::get<platform::StandardMenuItem>(bar->submenus.at(0).items.at(0)).about;
    EXPECT_EQ(about->copyright, "Copyright 2026 Tessary");
    app->shutdown();
}

// In the first submenu, Services, Hide, Hide Others and Show All drop out. That leaves About, ---,
// ---, ---, quit, and the separators then collapse to one: About, ---, quit.
TEST(MenuBarShown, ItemsWithoutACounterpartDropOutAndSeparatorsCollapse) {
    auto context = product_context();
    auto app = fake::FakeApp::create();
    app->registry().manage(context);
    auto bar = shell::menu(app);
    ASSERT_TRUE(bar) << bar.error();
    const std::vector<std::vector<std::string>> shown = {
        {"About", "---", "custom quit \"Quit Morvane\" CmdOrCtrl+Q"},
        {"custom local \"Open files from this computer\"", "---", "Close Window"},
        {"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"},
        {"custom patients \"Your patients\"", "custom sign-out \"Sign out\""},
        {"Minimize", "Maximize"},
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(describe(platform::shown_items(bar->submenus.at(i))), shown[i]) << i;
    }
    app->shutdown();
}

// ---- the platform's rules -----------------------------------------------------------

TEST(ShownItems, SeparatorsNeverStandDoubledOrAtAnEnd) {
    // Per the cases below, shown_items drops hide and keeps copy, so hide is the item used to make
    // gaps.
    auto hide = *platform::standard_item(StandardItem::hide);
    auto copy = *platform::standard_item(StandardItem::copy);
    auto sep = platform::separator();
    struct Case {
        std::vector<platform::MenuItem> items;
        std::vector<std::string> shown;
    };
    // Traced examples: copy, sep, hide, sep, copy loses hide and becomes copy, sep, sep, copy,
    // which then collapses to one separator. In hide, sep, copy, dropping hide leaves a leading
    // separator, and that is removed too.
    const Case cases[] = {
        {{}, {}},
        {{sep, sep}, {}},
        {{sep, copy, sep}, {"Copy"}},
        {{copy, sep, hide, sep, copy}, {"Copy", "---", "Copy"}},
        {{copy, sep, sep, copy}, {"Copy", "---", "Copy"}},
        {{hide, sep, copy}, {"Copy"}},
        {{copy, sep, hide}, {"Copy"}},
    };
    for (const auto& c : cases) {
        // Each list is wrapped in an enabled submenu titled "T", because shown_items takes a
        // submenu.
        EXPECT_EQ(describe(platform::shown_items(platform::submenu("T", true, c.items))), c.shown);
    }
}

// Credits are hidden only when they equal the comments exactly. "line" against "Line" keeps both
// texts, and a missing text stays missing. The name always passes through unchanged.
TEST(ShownAbout, EachTextShowsOnce) {
    using Text = std::optional<std::string>;
    struct Case {
        Text comments, credits;
        Text shown_comments, shown_credits;
    };
    const Case cases[] = {
        {"line", "line", "line", std::nullopt},
        {"line", "other", "line", "other"},
        {"line", "Line", "line", "Line"},
        {std::nullopt, "line", std::nullopt, "line"},
        {"line", std::nullopt, "line", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        platform::AboutMetadata about;
        about.name = "Morvane";
        about.comments = c.comments;
        about.credits = c.credits;
        const auto shown = platform::shown_about(about);
        EXPECT_EQ(shown.comments, c.shown_comments) << c.comments.value_or("-") << " / " << c.credits.value_or("-");
        EXPECT_EQ(shown.credits, c.shown_credits) << c.comments.value_or("-") << " / " << c.credits.value_or("-");
        EXPECT_EQ(shown.name, about.name);
    }
}

// From these cases: modifier names match in any case, and the key is upper-cased. CmdOrCtrl and
// Ctrl set the first flag, Shift the second, Alt the third and Super the fourth. The key must be
// exactly one character or F1 to F24 with no leading zero. Refused are an empty text, a trailing
// plus, a lone modifier, an unknown modifier, a two-letter key, F0, F25, F05 and two keys.
TEST(Accelerators, ParseIntoModifiersAndOneKey) {
    struct Case {
        const char* text;
        std::optional<platform::Accelerator> parsed;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Q", platform::Accelerator{true, false, false, false, "Q"}},
        {"cmdorctrl+q", platform::Accelerator{true, false, false, false, "Q"}},
        {"Ctrl+Shift+Z", platform::Accelerator{true, true, false, false, "Z"}},
        {"Alt+F4", platform::Accelerator{false, false, true, false, "F4"}},
        {"Super+F24", platform::Accelerator{false, false, false, true, "F24"}},
        {"7", platform::Accelerator{false, false, false, false, "7"}},
        {"", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"CmdOrCtrl", std::nullopt},
        {"Hyper+Q", std::nullopt},
        {"Ctrl+QQ", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F05", std::nullopt},
        {"Ctrl+Q+W", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = platform::parse_accelerator(c.text);
        // Presence is compared first so that a mismatch names the text. The values are compared
        // only when both sides hold one.
        EXPECT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
        if (parsed && c.parsed) {
            EXPECT_EQ(*parsed, *c.parsed) << c.text;
        }
    }
}

// custom_item refuses an accelerator that does not parse, with this exact message, and it refuses
// an empty id. standard_item refuses About when it has no metadata.
TEST(MenuParts, RefuseWhatCouldNotWork) {
    auto bad_accelerator = platform::custom_item("quit", "Quit", true, "CmdOrCtrl+Nope");
    ASSERT_FALSE(bad_accelerator);
    EXPECT_EQ(bad_accelerator.error(), "the accelerator `CmdOrCtrl+Nope` does not parse: no key it can bind");
    EXPECT_FALSE(platform::custom_item("", "Nameless", true, std::nullopt));
    EXPECT_FALSE(platform::standard_item(StandardItem::about)) << "About needs its metadata";

    // The dereferences are sound because these items have no accelerator and a non-empty id.
    auto local = *platform::custom_item("local", "A", true, std::nullopt);
    auto again = *platform::custom_item("local", "B", true, std::nullopt);
    // Duplicate ids are refused even when they sit in different submenus.
    auto bar = platform::menu_bar({platform::submenu("One", true, {local}), platform::submenu("Two", true, {again})});
    ASSERT_FALSE(bar);
    EXPECT_EQ(bar.error(), "two menu items have the id `local`");
}

TEST(MenuBuild, AFailingMenuFailsTheBuildWithItsError) {
    fake::FakeAppBuilder builder;
    // The menu callback receives the app handle. Its error, here two items sharing an id in one
    // submenu, becomes the build's error word for word.
    builder.menu([](const platform::AppHandle&) -> platform::Result<platform::MenuBar> {
        auto first = *platform::custom_item("x", "A", true, std::nullopt);
        auto second = *platform::custom_item("x", "B", true, std::nullopt);
        return platform::menu_bar({platform::submenu("One", true, {first, second})});
    });
    auto built = builder.build(platform::AppSettings{});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "two menu items have the id `x`");
}

// ---- routing --------------------------------------------------------------------------

using Place = void (*)(const platform::AppHandle&);

// menu_action matches only the exact ids. Any difference in case, separator or spacing, an empty
// id, or an unrelated id yields no action.
TEST(MenuRouting, OnlyTheFourExactIdsHaveAnAction) {
    struct Case {
        const char* id;
        Place action;  // nullptr: nothing happens
    };
    const Case cases[] = {
        {"quit", shell::quit},
        {"local", shell::to_local},
        {"patients", shell::to_patients},
        {"sign-out", shell::sign_out},
        {"Quit", nullptr},
        {"Local", nullptr},
        {"PATIENTS", nullptr},
        {"sign_out", nullptr},
        {"signout", nullptr},
        {"quit ", nullptr},
        {" quit", nullptr},
        {"", nullptr},
        {"about", nullptr},
        {"signed-out", nullptr},
    };
    for (const auto& c : cases) {
        auto action = shell::menu_action(c.id);
        // Each id must get an action exactly when the case names a target.
        ASSERT_EQ(action.has_value(), c.action != nullptr) << '"' << c.id << '"';
        if (!action) continue;
        // The action is a std::function, and target<Place> returns null unless it stores exactly a
        // plain function pointer. Asserting non-null makes sure the pointer comparison below is
        // meaningful.
        const Place* target = action->target<Place>();
        ASSERT_NE(target, nullptr) << c.id;
        EXPECT_EQ(*target, c.action) << c.id;
    }
    // A NUL inside the id is part of it: no match by prefix.
    EXPECT_FALSE(shell::menu_action(std::string_view("quit\0x", 6)).has_value());
}

// Registers the shared Shell state and the product context, adds the main window and starts the
// main thread, so menu events run the way they do in the app.
class MenuEvents : public ::testing::Test {
protected:
    void SetUp() override {
        app = fake::FakeApp::create();
        app->registry().manage(state);
        app->registry().manage(product_context());
        window = app->add_window("main");
        app->start_main_thread();
    }
    void TearDown() override {
        // Polls busy every millisecond for up to five seconds, so a guard that never ends fails
        // the test instead of running into the shutdown.
        for (auto until = std::chrono::steady_clock::now() + 5s;
             state->busy.load() && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(state->busy.load()) << "a guard never ended";
        app->shutdown();
    }

    std::shared_ptr<fake::FakeApp> app;
    std::shared_ptr<shell::Shell> state = std::make_shared<shell::Shell>();
    std::shared_ptr<fake::FakeWindow> window;
};

TEST_F(MenuEvents, QuitWithNothingUnsavedExitsThroughTheGuard) {
    // The guard asks the page with request number 1. The handler answers at once that nothing is
    // unsaved, so quitting goes ahead with exit code 0 and no dialog.
    window->on_script([this](const std::string& script) {
        EXPECT_EQ(script, "window.__morvaneLeaveCheck?.(1)");
        shell::answer_leave_check(*state, 1, false);
    });
    shell::on_menu(app, platform::MenuEvent{"quit"});
    EXPECT_EQ(app->wait_for_exit(), 0);
    EXPECT_TRUE(app->dialogs().empty());
}

TEST_F(MenuEvents, EachItemReachesItsPlaceOnceThePageHasNothingUnsaved) {
    const std::string local_start = "morvane-app://localhost/";
    // The first region of this build's flavour ("eu", or "stage" in a stage build).
    const bool stage = shell::is_stage_identifier(shell::build_settings::identifier);
    const shell::policy::Region& region = shell::policy::regions(stage).front();
    const std::string key(region.key);
    const std::string origin(region.origin);
    const std::string sign_in_start = std::string(shell::policy::sign_in_origin(stage)) +
                                      "/morvane/oauth-start?challenge=";
    struct Case {
        const char* id;
        std::optional<std::string> region;  // the remembered region file's text
        std::vector<std::string> navigations;
        bool opens_sign_in;
    };
    // Expected routes: local always goes to the local start page. patients with no remembered
    // region opens sign-in in the browser and navigates nowhere; with a region it opens the
    // region's guide page. sign-out with no region goes to the local start page; with a region it
    // goes to the guide page with signout=1.
    const Case cases[] = {
        {"local", std::nullopt, {local_start}, false},
        {"patients", std::nullopt, {}, true},
        {"patients", key, {origin + "/guide/?patients"}, false},
        {"sign-out", std::nullopt, {local_start}, false},
        {"sign-out", key, {origin + "/guide/?patients&signout=1"}, false},
    };
    // The state's request counter is not reset between cases. Each answer therefore uses ++request
    // to stay equal to the number the guard sent.
    std::uint32_t request = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " with region " + c.region.value_or("(none)"));
        // Each case gets a fresh data folder, so a region file written by one case never reaches
        // the next.
        testing_support::ScratchDir data;
        app->set_app_data_dir(data.path());
        if (c.region) {
            // The region file holds only the key, with no newline.
            std::ofstream(data.path() / "region", std::ios::binary) << *c.region;
        }
        // Replacing the window starts each case with empty lists of navigations and scripts.
        app->remove_window("main");
        window = app->add_window("main");
        // Opened URLs build up across cases, so only the ones this case adds are counted.
        const std::size_t opened_before = app->opened_urls().size();
        window->on_script(
            [this, &request](const std::string&) { shell::answer_leave_check(*state, ++request, false); });

        shell::on_menu(app, platform::MenuEvent{c.id});
        for (auto until = std::chrono::steady_clock::now() + 5s;
             state->busy.load() && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(state->busy.load());
        EXPECT_EQ(window->navigations(), c.navigations);
        const auto opened = app->opened_urls();
        ASSERT_EQ(opened.size() - opened_before, c.opens_sign_in ? 1u : 0u);
        if (c.opens_sign_in) {
            // rfind with position 0 returns 0 only when the URL starts with the prefix. The
            // challenge after the prefix varies, so only the prefix is checked.
            EXPECT_EQ(opened.back().rfind(sign_in_start, 0), 0u) << opened.back();
        }
        // With nothing unsaved, none of these items exits the process.
        EXPECT_TRUE(app->exit_calls().empty());
    }
}

// Every item that leaves the page asks first: with unsaved work each opens
// the one dialog, and "Stay" leaves the window, the browser and the process
// where they were.
TEST_F(MenuEvents, WithUnsavedWorkEachItemAsksOnceAndStayMovesNothing) {
    const bool stage = shell::is_stage_identifier(shell::build_settings::identifier);
    const std::string key(shell::policy::regions(stage).front().key);
    std::uint32_t request = 0;
    for (const char* id : {"quit", "local", "patients", "sign-out"}) {
        SCOPED_TRACE(id);
        // A remembered region, so "patients" and "sign-out" would navigate too.
        testing_support::ScratchDir data;
        app->set_app_data_dir(data.path());
        std::ofstream(data.path() / "region", std::ios::binary) << key;
        app->remove_window("main");
        window = app->add_window("main");
        window->on_script(
            [this, &request](const std::string&) { shell::answer_leave_check(*state, ++request, true); });
        const std::size_t dialogs_before = app->dialogs().size();
        const std::size_t opened_before = app->opened_urls().size();

        shell::on_menu(app, platform::MenuEvent{id});
        // Waits for exactly one more dialog and picks "Stay".
        ASSERT_TRUE(app->wait_for_dialogs(dialogs_before + 1)) << "no dialog asked";
        ASSERT_TRUE(app->answer_dialog("Stay"));
        for (auto until = std::chrono::steady_clock::now() + 5s;
             state->busy.load() && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(state->busy.load());
        EXPECT_EQ(app->dialogs().size(), dialogs_before + 1);
        // The only script run is the single leave check.
        EXPECT_EQ(window->scripts().size(), 1u);
        EXPECT_TRUE(window->navigations().empty());
        EXPECT_EQ(app->opened_urls().size(), opened_before);
        EXPECT_TRUE(app->exit_calls().empty());
    }
}

TEST_F(MenuEvents, AnUnknownIdStartsNoGuard) {
    // None of these ids has an action, so no guard starts.
    for (const char* id : {"Quit", "", "sign_out", "about"}) shell::on_menu(app, platform::MenuEvent{id});
    // No script ran and nothing happened in the window.
    EXPECT_TRUE(window->calls().empty());
    EXPECT_FALSE(state->busy.load());
    // The counter is still 0, so no leave check was ever numbered.
    EXPECT_EQ(state->answer.lock()->counter, 0u);
}

TEST_F(MenuEvents, AStormOfChoicesStartsOneGuardAndKeepsTheOpenDialog) {
    // The page reports unsaved work: the dialog opens and stays open.
    window->on_script([this](const std::string&) { shell::answer_leave_check(*state, 1, true); });
    shell::on_menu(app, platform::MenuEvent{"quit"});
    ASSERT_TRUE(app->wait_for_dialogs(1));

    const auto started = std::chrono::steady_clock::now();
    // 800 more events arrive while the first guard waits on its dialog. Each must return at once,
    // and none may send a second check or raise the counter.
    for (int i = 0; i < 200; ++i) {
        for (const char* id : {"quit", "local", "patients", "sign-out"}) shell::on_menu(app, platform::MenuEvent{id});
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a menu event waited";
    EXPECT_EQ(window->scripts().size(), 1u);
    EXPECT_EQ(state->answer.lock()->counter, 1u);

    // The user's choice in the one dialog still decides.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(app->dialogs().size(), 1u);
    // Leave resolves the guard of the first quit, so the process exits with code 0.
    ASSERT_TRUE(app->answer_dialog("Leave"));
    EXPECT_EQ(app->wait_for_exit(), 0);
}

}  // namespace
