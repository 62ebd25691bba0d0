/*
 * Tests the command permission tables that are built when the app context is made from an empty
 * asset table. It also tests shell::allowed_grants, which picks from those tables the grants that
 * admit one command for a given window label, web-view label and calling page. Each test builds
 * its own tables, so a test that edits them touches no other. The lookup's two matchers are tested
 * alone as well: compile_url_pattern for page addresses and glob_matches for labels. The last test
 * reads the page script from the source tree and checks that its command list is the shell's list,
 * in the same order.
 */
#include "shell/config/grants.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"

namespace {

using shell::CommandGrant;
using shell::GrantTables;
using shell::PageKind;

const std::string eu = shell::build_settings::eu_origin;
const std::string us = shell::build_settings::us_origin;

// A failed build is reported with its error text. The grants are then moved out of the context,
// which is dropped at the return.
GrantTables built_tables() {
    auto context = shell::build_app_context(shell::AssetTable{});
    EXPECT_TRUE(context.has_value()) << (context ? "" : context.error());
    return std::move(context->grants);
}

// A local caller has no address. A remote caller carries the full page URL, which is what the
// grants' URL patterns are tested against.
platform::Caller local_page() { return {.local = true, .address = ""}; }
platform::Caller remote_page(std::string address) { return {.local = false, .address = std::move(address)}; }

// These are the four commands the tables grant, in the order the table lists them.
const std::vector<std::string> all_commands = {"leave", "leave_answer", "model", "sign_in"};

// One caller in one window and web view, with commands that must all be admitted or all be
// refused.
struct AclCase {
    std::string what;
    std::vector<std::string> commands;
    std::string window;
    std::string webview;
    platform::Caller caller;
    bool admitted;
};

// A local page gets all four commands only when the window label is exactly "main", whatever the
// web-view label. A remote page gets leave, leave_answer and sign_in, never model, and only from a
// path under "/guide/" on the eu or us origin over https on the default port. Every other caller
// is refused every command.
TEST(Grants, AccessMatrix) {
    const auto tables = built_tables();
    const std::vector<std::string> remote_commands = {"leave", "leave_answer", "sign_in"};
    const std::vector<std::string> model = {"model"};
    std::vector<AclCase> cases = {
        {"local page in main", all_commands, "main", "main", local_page(), true},
        {"local page, web view label irrelevant", all_commands, "main", "anything", local_page(), true},
        {"local page in Main", all_commands, "Main", "Main", local_page(), false},
        {"local page in main2", all_commands, "main2", "main2", local_page(), false},
        {"local page in other", all_commands, "other", "other", local_page(), false},
        {"local page, only the web view is main", all_commands, "other", "main", local_page(), false},
        {"local page, empty labels", all_commands, "", "", local_page(), false},
        {"window-shell commands", {"plugin:window|close", "plugin:webview|create_webview", "plugin:app|version",
                                   "plugin:updater|check", "plugin:opener|open_url", "plugin:deep-link|get_current"},
         "main", "main", local_page(), false},
        {"unknown or near names", {"Leave", "signIn", "sign-in", "leave ", "", "model\n", "leave_answer2"},
         "main", "main", local_page(), false},
    };
    for (const auto& origin : {eu, us}) {
        for (const auto& page : {"/guide/?patients", "/guide/?patients&signout=1", "/guide/#x", "/guide/",
                                 "/guide/deeper/page?x=1#y"}) {
            cases.push_back({origin + page, remote_commands, "main", "main", remote_page(origin + page), true});
            cases.push_back({origin + page + " (model)", model, "main", "main", remote_page(origin + page), false});
            cases.push_back({origin + page + " in other", remote_commands, "other", "other",
                             remote_page(origin + page), false});
        }
        for (const auto& page : {"/", "/guide", "/guidebook/", "/Guide/", "/patients/"})
            cases.push_back({origin + page, all_commands, "main", "main", remote_page(origin + page), false});
        std::string http = origin;
        http.replace(0, 5, "http");  // https -> http
        cases.push_back({http + "/guide/", all_commands, "main", "main", remote_page(http + "/guide/"), false});
        // An explicit non-default port gives a different origin from the pattern's, so nothing is
        // admitted.
        cases.push_back({origin + ":8443/guide/", all_commands, "main", "main",
                         remote_page(origin + ":8443/guide/"), false});
    }
    // The staging and sign-in origins of this build are granted nothing.
    for (const std::string origin : {shell::build_settings::stage_origin, shell::build_settings::sign_in_origin}) {
        for (const auto& page : {"/", "/guide/", "/guide/?patients", "/guide/?patients&signout=1"})
            cases.push_back({origin + page, all_commands, "main", "main", remote_page(origin + page), false});
    }
    // Addresses outside http and https, text that is no URL, and the empty string are refused. So
    // is the app's own local address when the caller says it is remote, because a caller counts as
    // local only by its flag.
    for (const auto& address : {"about:blank", "data:text/html,hi", "blob:null/1234", "not an address", "",
                                "morvane-app://localhost/index.html"})
        cases.push_back({address, all_commands, "main", "main", remote_page(address), false});

    // Each command is looked up on its own. Admission means a non-empty result, and every returned
    // grant must name that command and carry the caller's page kind.
    for (const auto& c : cases) {
        for (const auto& command : c.commands) {
            SCOPED_TRACE(c.what + " / " + command);
            const auto kept = shell::allowed_grants(tables, command, c.window, c.webview, c.caller);
            EXPECT_EQ(!kept.empty(), c.admitted);
            for (const auto* grant : kept) {
                EXPECT_EQ(grant->command, command);
                EXPECT_EQ(grant->page_kind, c.caller.local ? PageKind::local : PageKind::remote);
            }
        }
    }
}

// For each page exactly one "leave" grant admits it. The local page gets the row without a URL
// pattern, and each remote page gets the row with its own origin's pattern.
TEST(Grants, AdmittingGrantIsTheOneForThePage) {
    const auto tables = built_tables();
    struct Case {
        platform::Caller caller;
        std::optional<std::string> pattern;  // source of the one admitting grant; none for local
    };
    const std::vector<Case> cases = {
        {local_page(), std::nullopt},
        {remote_page(eu + "/guide/?patients"), eu + "/guide/*"},
        {remote_page(us + "/guide/?patients"), us + "/guide/*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller.address);
        const auto kept = shell::allowed_grants(tables, "leave", "main", "main", c.caller);
        ASSERT_EQ(kept.size(), 1u);
        const auto& table_row = tables.allowed.at("leave");
        // The returned pointers must address elements of the table's own "leave" vector rather
        // than copies. They therefore stay usable only while that table lives and its vector is
        // not resized.
        EXPECT_TRUE(kept[0] >= table_row.data() && kept[0] < table_row.data() + table_row.size())
            << "grants point into the table";
        ASSERT_EQ(kept[0]->url_pattern.has_value(), c.pattern.has_value());
        if (c.pattern) {
            EXPECT_EQ(kept[0]->url_pattern->source(), *c.pattern);
        }
    }
}

// Flattening tables.allowed in its own iteration order must give ten rows. For each command the
// local row comes first, then eu, then us, and model has only the local row. Every row is bound to
// window "main" with no web-view labels and no scope key, and the denied and scope tables are
// empty.
TEST(Grants, TableHoldsExactlyTheTenGrantsInOrder) {
    const auto tables = built_tables();
    struct Row {
        std::string command;
        PageKind kind;
        std::optional<std::string> pattern;
    };
    const std::vector<Row> expected = {
        {"leave", PageKind::local, std::nullopt},
        {"leave", PageKind::remote, eu + "/guide/*"},
        {"leave", PageKind::remote, us + "/guide/*"},
        {"leave_answer", PageKind::local, std::nullopt},
        {"leave_answer", PageKind::remote, eu + "/guide/*"},
        {"leave_answer", PageKind::remote, us + "/guide/*"},
        {"model", PageKind::local, std::nullopt},
        {"sign_in", PageKind::local, std::nullopt},
        {"sign_in", PageKind::remote, eu + "/guide/*"},
        {"sign_in", PageKind::remote, us + "/guide/*"},
    };
    std::vector<const CommandGrant*> rows;
    // Each row's own command must agree with the key it is filed under.
    for (const auto& [command, grants] : tables.allowed) {
        for (const auto& grant : grants) {
            EXPECT_EQ(grant.command, command);
            rows.push_back(&grant);
        }
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i]->command, expected[i].command);
        EXPECT_EQ(rows[i]->page_kind, expected[i].kind);
        ASSERT_EQ(rows[i]->url_pattern.has_value(), expected[i].pattern.has_value());
        if (expected[i].pattern) {
            EXPECT_EQ(rows[i]->url_pattern->source(), *expected[i].pattern);
        }
        EXPECT_EQ(rows[i]->window_patterns, std::vector<std::string>{"main"});
        EXPECT_TRUE(rows[i]->webview_patterns.empty());
        EXPECT_FALSE(rows[i]->scope_key.has_value());
    }
    EXPECT_TRUE(tables.denied.empty());
    EXPECT_TRUE(tables.command_scopes.empty());
    EXPECT_TRUE(tables.global_scopes.empty());
    EXPECT_TRUE(tables.has_app_manifest);
}

// The single manifest, found under app_manifest_key, lists the allow permissions for the four
// commands and then the deny permissions, each naming one command. The identifiers use hyphens
// where the command names use underscores.
TEST(Grants, ApplicationManifestHasEightPermissions) {
    const auto tables = built_tables();
    ASSERT_EQ(tables.manifests.size(), 1u);
    const auto& manifest = tables.manifests.at(std::string(shell::app_manifest_key));
    struct Row {
        std::string identifier;
        std::vector<std::string> allows, denies;
    };
    const std::vector<Row> expected = {
        {"allow-leave", {"leave"}, {}},        {"allow-leave-answer", {"leave_answer"}, {}},
        {"allow-model", {"model"}, {}},        {"allow-sign-in", {"sign_in"}, {}},
        {"deny-leave", {}, {"leave"}},         {"deny-leave-answer", {}, {"leave_answer"}},
        {"deny-model", {}, {"model"}},         {"deny-sign-in", {}, {"sign_in"}},
    };
    ASSERT_EQ(manifest.permissions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].identifier);
        EXPECT_EQ(manifest.permissions[i].identifier, expected[i].identifier);
        EXPECT_EQ(manifest.permissions[i].allows, expected[i].allows);
        EXPECT_EQ(manifest.permissions[i].denies, expected[i].denies);
    }
}

// A denied local grant for leave removes the local leave admission even though an allowed grant
// still matches. A remote caller of leave and a local caller of sign_in are admitted as before.
TEST(Grants, DeniedGrantsWinOverAllowedOnes) {
    auto tables = built_tables();
    // The fields follow the shape of the table's local rows: command, page kind, no URL pattern,
    // window "main", no web-view labels and no scope key.
    tables.denied["leave"].push_back({"leave", PageKind::local, std::nullopt, {"main"}, {}, std::nullopt});

    EXPECT_TRUE(shell::allowed_grants(tables, "leave", "main", "main", local_page()).empty());
    EXPECT_FALSE(shell::allowed_grants(tables, "leave", "main", "main", remote_page(eu + "/guide/")).empty());
    EXPECT_FALSE(shell::allowed_grants(tables, "sign_in", "main", "main", local_page()).empty());
}

// A pattern binds only what its text gives. With no path, or only "/", any path matches, and an
// empty "?" or "#" leaves the search or fragment open. A path that is given still binds, and so do
// the scheme and the host. source() returns the pattern text unchanged.
TEST(Grants, UrlPatternsLeaveOpenWhatTheTextLeavesOut) {
    struct Case {
        std::string pattern;
        std::string address;
        bool matches;
    };
    const std::vector<Case> cases = {
        // No pathname, or exactly "/": any path.
        {"https://127.0.0.1", "https://127.0.0.1/a/b?c#d", true},
        {"https://127.0.0.1/", "https://127.0.0.1/a/b", true},
        {"https://127.0.0.1/", "https://127.0.0.1/", true},
        // Empty search and hash: any search and hash.
        {"https://127.0.0.1/x?", "https://127.0.0.1/x?q=1", true},
        {"https://127.0.0.1/x#", "https://127.0.0.1/x#frag", true},
        {"https://127.0.0.1/guide/*", "https://127.0.0.1/guide/?patients#top", true},
        // Given components still bind.
        {"https://127.0.0.1/x?y", "https://127.0.0.1/x?z", false},
        {"https://127.0.0.1/x#y", "https://127.0.0.1/x#z", false},
        {"https://127.0.0.1/guide/*", "https://127.0.0.1/guide", false},
        {"https://127.0.0.1/", "http://127.0.0.1/", false},
        {"https://127.0.0.1/", "https://[::1]/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.address);
        const auto pattern = shell::compile_url_pattern(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(pattern->source(), c.pattern);
        EXPECT_EQ(pattern->test(c.address), c.matches);
    }
}

// A label must match the whole glob, case-sensitively, with "*", "?" and bracket classes, and "*"
// matches the empty label. The label's full length counts: "main" followed by a NUL and "x" is six
// characters long, so it does not match "main".
TEST(Grants, GlobsMatchTheWholeLabelCaseSensitively) {
    struct Case {
        std::string pattern;
        std::string label;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"main", "main", true},   {"main", "Main", false},  {"main", "main2", false},
        {"main", "mai", false},   {"main", "", false},      {"main", "xmain", false},
        {"m*", "main", true},     {"m*", "Main", false},    {"m?in", "main", true},
        {"[mn]ain", "nain", true}, {"[mn]ain", "rain", false}, {"*", "", true},
        {"[ma", "[ma", true},     {"[ma", "m", false},  // an unclosed bracket stands for itself
        {"main", std::string("main\0x", 6), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::glob_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
}

}  // namespace

// The page's bridge refuses names outside its own list before they reach the
// shell, so that list must be the shell's list of page commands exactly.
TEST(PageCommands, PageBridgeListsExactlyTheShellsCommands) {
    // The build's source-root macro is joined to the path by string-literal concatenation.
    std::ifstream file(MORVANE_SOURCE_DIR "/web/assets/shell.js");
    ASSERT_TRUE(file) << "web/assets/shell.js not found";
    std::stringstream text;
    text << file.rdbuf();
    const std::string source = text.str();

    std::smatch list;
    // The capture holds everything between "new Set([" and the first "]" after it. For const
    // shellCommands = new Set(["leave", "model"]) it is "leave", "model", quotes included.
    ASSERT_TRUE(std::regex_search(source, list, std::regex(R"(const shellCommands = new Set\(\[([^\]]*)\]\))")))
        << "the page's list of commands was not found";
    std::vector<std::string> page_names;
    const std::string items = list[1];
    // Only double-quoted entries are collected, in the order they appear.
    const std::regex quoted(R"re("([^"]*)")re");
    for (auto it = std::sregex_iterator(items.begin(), items.end(), quoted); it != std::sregex_iterator(); ++it)
        page_names.push_back((*it)[1]);

    std::vector<std::string> shell_names;
    for (const auto& command : shell::page_commands) shell_names.emplace_back(command.name);
    // Vector equality requires the same names in the same order, with none extra on either side.
    EXPECT_EQ(page_names, shell_names);
}
