// The download hook: free names in the Downloads folder, the in-flight
// record, and the reveal of finished downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/src/downloads.hpp"
#include "shell/src/policy.hpp"
#include "shell/src/shell_state.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A parse failure marks the test as failed but returns a default Url, so the case still runs and
// reports its other mismatches.
platform::Url url(const std::string& text) {
    auto parsed = platform::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : platform::Url{};
}

class DownloadHook : public ::testing::Test {
protected:
    // Registers the Shell state that holds the in-flight record, and makes an empty Downloads
    // folder in the scratch directory as the app's downloads folder. Single tests may point the
    // app somewhere else, or nowhere.
    void SetUp() override {
        app->registry().manage(std::make_shared<shell::Shell>());
        fs::create_directory(downloads_dir());
        app->set_downloads_dir(downloads_dir());
    }
    void TearDown() override { app->shutdown(); }

    fs::path downloads_dir() const { return scratch.path() / "Downloads"; }
    shell::Shell& shell_state() { return app->state<shell::Shell>(); }

    // Sends the requested event of download `id`; answers the destination the
    // hook left.
    fs::path request(platform::DownloadId id, const std::string& address, fs::path proposal) {
        // The value returned below is the local `proposal` after the hook has run. The tests
        // compare it as the chosen destination, so the hook's choice must appear in this local.
        platform::DownloadEvent event = platform::DownloadRequested{url(address), proposal, id};
        EXPECT_TRUE(shell::download(app, event));
        return proposal;
    }

    // A nullopt path stands for a finished event that carries no path. The tests below show the
    // recorded destination is revealed in that case.
    void finish(platform::DownloadId id, const std::string& address, std::optional<fs::path> path, bool success) {
        platform::DownloadEvent event = platform::DownloadFinished{url(address), std::move(path), success, id};
        EXPECT_TRUE(shell::download(app, event));
    }

    // Copies the record while the lock is held, so checks run on a snapshot without holding the
    // lock.
    std::map<platform::DownloadId, fs::path> in_flight() { return *shell_state().downloads.lock(); }

    // Members are destroyed in reverse order, so `app` goes away before the scratch directory it
    // points into.
    testing_support::ScratchDir scratch;
    std::shared_ptr<fake::FakeApp> app = fake::FakeApp::create();
};

// The number " (n)" goes before the last extension. Both entries on disk (files or folders) and
// names already in flight count as taken. In-flight names are compared as paths, so ".//plan.json"
// counts as "plan.json". Only the proposal's last component is kept; an empty name, "." or ".."
// becomes "download". The invalid byte is replaced with the Unicode replacement character.
TEST_F(DownloadHook, ChoosesAFreeNameInTheDownloadsFolder) {
    struct Case {
        const char* label;
        std::vector<std::string> files;      // existing files in Downloads
        std::vector<std::string> folders;    // existing folders in Downloads
        std::vector<std::string> in_flight;  // reserved names, relative to Downloads
        std::string proposed;                // the proposal's last component(s)
        std::string expected;
    };
    const Case cases[] = {
        {"free name", {}, {}, {}, "plan.json", "plan.json"},
        {"taken on disk", {"plan.json"}, {}, {}, "plan.json", "plan (1).json"},
        {"first two taken", {"plan.json", "plan (1).json"}, {}, {}, "plan.json", "plan (2).json"},
        {"one on disk, one in flight", {"plan.json"}, {}, {"plan (1).json"}, "plan.json", "plan (2).json"},
        {"in flight only", {}, {}, {"plan.json"}, "plan.json", "plan (1).json"},
        {"in flight, other spelling", {}, {}, {".//plan.json"}, "plan.json", "plan (1).json"},
        {"last dot splits", {"archive.tar.gz"}, {}, {}, "archive.tar.gz", "archive.tar (1).gz"},
        {"leading dot only", {".env"}, {}, {}, ".env", ".env (1)"},
        {"trailing dot", {"notes."}, {}, {}, "notes.", "notes (1)."},
        {"a folder takes the name", {}, {"plan.json"}, {}, "plan.json", "plan (1).json"},
        {"no name", {}, {}, {}, "", "download"},
        {"no name, taken", {"download"}, {}, {}, "", "download (1)"},
        {"parent component", {}, {}, {}, "..", "download"},
        {"current component", {}, {}, {}, ".", "download"},
        {"escaping proposal keeps its last name", {}, {}, {}, "../x", "x"},
        {"nested proposal keeps its last name", {}, {}, {}, "a/b", "b"},
        {"invalid UTF-8 replaced", {}, {}, {}, "plan\xff.json", "plan\xEF\xBF\xBD.json"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder and record per case.
        const fs::path folder = scratch.path() / ("case" + std::to_string(n));
        fs::create_directories(folder);
        app->set_downloads_dir(folder);
        // scratch.write takes a path relative to the scratch root, hence folder.filename().
        for (const auto& file : c.files) scratch.write(folder.filename() / file, "x");
        for (const auto& sub : c.folders) fs::create_directory(folder / sub);
        {
            auto downloads = shell_state().downloads.lock();
            downloads->clear();
            // Reserved entries use ids from 1000 so they cannot clash with the request ids 1, 2, …
            // used below.
            platform::DownloadId k = 1000;
            // Joined as plain text, so ".//plan.json" is stored as folder + "/.//plan.json" and
            // has to be matched by path comparison.
            for (const auto& name : c.in_flight) (*downloads)[k++] = folder.string() + "/" + name;
        }
        const std::string address = "blob:morvane-app://localhost/case-" + std::to_string(n);
        const fs::path proposal = fs::path("/proposed/elsewhere") / c.proposed;
        // n is raised here, after it has named the folder and the address, so the first case uses
        // id 1.
        const auto id = static_cast<platform::DownloadId>(++n);

        const fs::path destination = request(id, address, proposal);

        EXPECT_EQ(destination, folder / c.expected);
        EXPECT_EQ(in_flight().at(id), destination);
    }
}

// A dangling link whose target is missing leaves plan.json free. A link to an existing directory
// takes report.pdf, so the next name, "report (1).pdf", is used.
TEST_F(DownloadHook, LinksCountByTheirTarget) {
    fs::create_symlink(scratch.path() / "missing", downloads_dir() / "plan.json");
    fs::create_symlink(scratch.path(), downloads_dir() / "report.pdf");

    EXPECT_EQ(request(1, "blob:a", "/p/plan.json"), downloads_dir() / "plan.json");
    EXPECT_EQ(request(2, "blob:b", "/p/report.pdf"), downloads_dir() / "report (1).pdf");
}

// With no downloads folder the proposal is kept, recorded as in flight, and revealed once the
// download finishes.
TEST_F(DownloadHook, WithoutDownloadsFolderKeepsTheProposal) {
    app->set_downloads_dir(std::nullopt);
    const fs::path proposal = "/elsewhere/plan.json";

    EXPECT_EQ(request(1, "blob:a", proposal), proposal);
    EXPECT_EQ(in_flight().at(1), proposal);

    finish(1, "blob:a", std::nullopt, true);
    EXPECT_EQ(app->revealed(), std::vector<fs::path>{proposal});
}

// Even without a downloads folder an existing file at the proposal counts as taken. The second
// request also sees the first one in flight, so it gets (2).
TEST_F(DownloadHook, WithoutDownloadsFolderNeverReplacesAFileWhereTheProposalPoints) {
    app->set_downloads_dir(std::nullopt);
    const fs::path home = scratch.path() / "home";
    scratch.write("home/notes.txt", "the user's own notes");

    const fs::path first = request(1, "blob:a", home / "notes.txt");
    const fs::path second = request(2, "blob:b", home / "notes.txt");

    EXPECT_EQ(first, home / "notes (1).txt");
    EXPECT_EQ(second, home / "notes (2).txt");
}

// Line feed, tab, escape and delete each become '_'. Names are cut to at most 255 bytes, and the
// extension is kept when it fits: 295 'a' + ".json" is 300 bytes, so 250 + 5 = 255. 128 two-byte
// letters make 256 bytes, so 127 letters (254 bytes) remain rather than half a letter. A taken
// 255-byte name needs 4 bytes for " (1)", so 246 + 4 + 5 = 255; with two-byte letters, 123 × 2 + 9
// = 255, while 124 would give 257.
TEST_F(DownloadHook, NamesThatCannotBeWrittenAsTheyAreAreMadeToFit) {
    const std::string e_acute = "\xC3\xA9";  // two bytes
    auto repeat = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* label;
        std::vector<std::string> files;  // already in Downloads
        std::string proposed;
        std::string expected;
    };
    const Case cases[] = {
        {"line feed", {}, "plan\nfinal.json", "plan_final.json"},
        {"tab, escape and delete", {}, "a\tb\x1B" "c\x7F.txt", "a_b_c_.txt"},
        {"300 bytes keep the extension", {}, std::string(295, 'a') + ".json", std::string(250, 'a') + ".json"},
        {"128 two-byte letters cut between letters", {}, repeat(e_acute, 128), repeat(e_acute, 127)},
        {"255 bytes fit as they are", {}, std::string(250, 'b') + ".json", std::string(250, 'b') + ".json"},
        {"255 bytes taken: the numbered form is cut to fit",
         {std::string(250, 'b') + ".json"},
         std::string(250, 'b') + ".json",
         std::string(246, 'b') + " (1).json"},
        {"numbered form cut between letters",
         {repeat(e_acute, 125) + ".json"},
         repeat(e_acute, 125) + ".json",
         repeat(e_acute, 123) + " (1).json"},
        {"an extension too long to keep is cut with the rest", {}, "x." + std::string(300, 'e'),
         "x." + std::string(253, 'e')},
        {"an extension too long to keep, taken: the cut leaves room for the number",
         {"x." + std::string(253, 'e')},
         "x." + std::string(300, 'e'),
         "x." + std::string(249, 'e') + " (1)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = scratch.path() / ("names" + std::to_string(n));
        fs::create_directories(folder);
        app->set_downloads_dir(folder);
        for (const auto& file : c.files) scratch.write(folder.filename() / file, "x");

        ++n;
        const fs::path destination = request(n, "blob:names/" + std::to_string(n), fs::path("/p") / c.proposed);

        EXPECT_EQ(destination, folder / c.expected);
        // 255 bytes is NAME_MAX on common Linux file systems such as ext4.
        EXPECT_LE(destination.filename().native().size(), 255u);
        // The name is one the file system takes.
        std::ofstream(destination) << "saved";
        EXPECT_TRUE(fs::is_regular_file(destination));
    }
}

// A finished event that carries a path reveals that path; one without a path reveals the
// destination recorded at request time. Both entries then leave the record.
TEST_F(DownloadHook, FinishedRevealsTheEventPathElseTheRecordedOne) {
    request(1, "blob:a", "/p/plan.json");
    const fs::path second = request(2, "blob:b", "/p/plan.json");
    ASSERT_EQ(second, downloads_dir() / "plan (1).json");

    finish(1, "blob:a", fs::path("/where/the/shell/wrote/it.json"), true);
    finish(2, "blob:b", std::nullopt, true);

    EXPECT_EQ(app->revealed(), (std::vector<fs::path>{"/where/the/shell/wrote/it.json", second}));
    EXPECT_TRUE(in_flight().empty());
}

// A failed download reveals nothing and drops its entry, so the next request for the same name
// gets plan.json again.
TEST_F(DownloadHook, FailureRevealsNothingAndFreesTheName) {
    const fs::path first = request(1, "blob:a", "/p/plan.json");
    finish(1, "blob:a", first, false);

    EXPECT_TRUE(app->revealed().empty());
    EXPECT_TRUE(in_flight().empty());
    EXPECT_EQ(request(2, "blob:b", "/p/plan.json"), first);
}

// Even when the opener fails, the fake records the reveal attempt and download still returns true.
TEST_F(DownloadHook, RevealFailureIsIgnored) {
    app->fail_opener("no file manager");
    const fs::path destination = request(1, "blob:a", "/p/plan.json");
    finish(1, "blob:a", std::nullopt, true);
    EXPECT_EQ(app->revealed(), std::vector<fs::path>{destination});
}

// Ids, not addresses, tell downloads apart, so five requests with one address still get five
// distinct names. Eight names in all: plan.json, then (1) through (7).
TEST_F(DownloadHook, EachSaveOfOneAddressIsADownloadOfItsOwn) {
    // One object URL saved five times, then three fresh ones of the same
    // name, all before any has finished: eight names, eight reveals.
    std::vector<fs::path> destinations;
    for (platform::DownloadId id = 1; id <= 5; ++id) destinations.push_back(request(id, "blob:a", "/p/plan.json"));
    for (platform::DownloadId id = 6; id <= 8; ++id) {
        destinations.push_back(request(id, "blob:fresh-" + std::to_string(id), "/p/plan.json"));
    }
    std::vector<fs::path> expected = {downloads_dir() / "plan.json"};
    for (int n = 1; n <= 7; ++n) expected.push_back(downloads_dir() / ("plan (" + std::to_string(n) + ").json"));
    EXPECT_EQ(destinations, expected);
    EXPECT_EQ(in_flight().size(), 8u);

    // Finished in another order than requested: each reveals its own file.
    std::vector<fs::path> revealed;
    for (platform::DownloadId id : {3, 1, 8, 2, 5, 4, 7, 6}) {
        finish(id, id <= 5 ? "blob:a" : "blob:fresh-" + std::to_string(id), std::nullopt, true);
        // Ids start at 1, so id k's destination is at index k - 1.
        revealed.push_back(destinations[id - 1]);
    }
    EXPECT_EQ(app->revealed(), revealed);
    EXPECT_TRUE(in_flight().empty());

    // A finished event heard twice reveals nothing more.
    finish(1, "blob:a", std::nullopt, true);
    // Id 1 was already removed from the record, so the repeated finished event has no destination
    // to reveal.
    EXPECT_EQ(app->revealed().size(), 8u);
}

// The split is at the last dot unless that dot is the first character. "notes." keeps "." as its
// extension. In "..x" the last dot is at index 1, so the stem is "." and the extension is ".x".
TEST(DownloadPolicy, SplitsAtTheLastDotUnlessItIsFirst) {
    struct Case {
        std::string_view name, stem, extension;
    };
    const Case cases[] = {
        {"plan.json", "plan", ".json"}, {"archive.tar.gz", "archive.tar", ".gz"}, {".env", ".env", ""},
        {"notes.", "notes", "."},       {"download", "download", ""},            {"..x", ".", ".x"},
    };
    for (const auto& c : cases) {
        auto [stem, extension] = shell::policy::split_extension(c.name);
        EXPECT_EQ(stem, c.stem) << c.name;
        EXPECT_EQ(extension, c.extension) << c.name;
    }
}

// Paths are compared component by component: repeated slashes, "." components and a trailing slash
// do not matter. ".." is not resolved, a relative path differs from an absolute one, and case
// matters.
TEST(DownloadPolicy, ComparesPathsComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/d/plan.json", "/d/plan.json", true},  {"/d//plan.json", "/d/plan.json", true},
        {"/d/./plan.json", "/d/plan.json", true}, {"/d/plan.json/", "/d/plan.json", true},
        {"/d/x/../plan.json", "/d/plan.json", false}, {"d/plan.json", "/d/plan.json", false},
        {"/d/Plan.json", "/d/plan.json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::policy::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// download_path probes each candidate through the callback until one is free. plan.json and (1) to
// (999) make 1000 taken names, so (1000) is found on probe 1001, and there is no upper limit on
// the number.
TEST(DownloadPolicy, CountsUpWithoutBound) {
    // Probes stand in for the file system: the first 1000 names are taken.
    const fs::path folder = "/d";
    int probes = 0;
    auto exists = [&](const fs::path& candidate) {
        ++probes;
        return candidate != folder / "plan (1000).json";
    };
    EXPECT_EQ(shell::policy::download_path(folder, "plan.json", std::vector<fs::path>{}, exists),
              folder / "plan (1000).json");
    EXPECT_EQ(probes, 1001);
}

}  // namespace
