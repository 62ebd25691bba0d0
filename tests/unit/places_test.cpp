// The guarded navigations and the region memory they read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/src/places.hpp"
#include "shell/src/region.hpp"
#include "shell/src/shell_state.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

// Origins for the two region keys, taken from the build settings so the expectations follow
// whatever origins the build sets.
const std::string eu = shell::build_settings::eu_origin;
const std::string us = shell::build_settings::us_origin;
// The local start address that the sign-out and signed-out navigations fall back to in the table
// below.
const std::string local_start = "morvane-app://localhost/";

// Runs `action` on a thread of its own and answers whether it came back
// within a few seconds. If a pipe at `fifo` holds it (an open waiting for the
// other end), both ends are opened once so it comes back and the test ends.
bool returns_promptly(const std::function<void()>& action, const std::filesystem::path& fifo) {
    // The promise is set only after action returns, so a ready future within five seconds means
    // the action did not block.
    std::promise<void> done;
    auto returned = done.get_future();
    // Captures by reference. This holds because the worker is always joined before the function
    // returns, so action and done outlive it.
    std::thread worker([&] {
        action();
        done.set_value();
    });
    const bool prompt = returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!prompt) {
        // The reading end stays open until the worker is done, so a writer
        // let go never writes into a pipe nobody reads.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A non-blocking open for writing succeeds only once a reader exists, and the reader
        // opened just above provides one. Opening the reader first also lets a worker blocked in
        // an open for writing proceed.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Closing the writer at once gives a reader blocked in the worker end of file instead of
        // data.
        if (writer >= 0) ::close(writer);
        worker.join();
        if (reader >= 0) ::close(reader);
    } else {
        worker.join();
    }
    return prompt;
}

class Places : public ::testing::Test {
protected:
    // Registers a Shell and the shared AppContext, adds the main window, and points app data at a
    // scratch folder, so every region file lives under it.
    void SetUp() override {
        app->registry().manage(std::make_shared<shell::Shell>());
        app->registry().manage(context);
        window = app->add_window("main");
        // The folder itself is not created here; tests that need it create it, or let remember
        // create it.
        app->set_app_data_dir(folder());
    }
    void TearDown() override { app->shutdown(); }

    std::filesystem::path folder() const { return data.path() / "app-data"; }
    std::filesystem::path file() const { return folder() / "region"; }
    // Creates the folder first, then truncates the file and writes the bytes exactly, with no
    // newline added.
    void write_region(const std::string& bytes) const {
        std::filesystem::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << bytes;
    }

    // The file's bytes; nothing unless it is a regular file (a pipe would
    // hold the test).
    std::optional<std::string> region_bytes() const {
        // symlink_status does not follow links, so a link to a regular file counts as not a
        // regular file here.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file()))) return std::nullopt;
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        // Names only, in directory order. The tests compare against a single entry, so the order
        // does not matter.
        for (const auto& entry : std::filesystem::directory_iterator(folder())) names.push_back(entry.path().filename());
        return names;
    }

    testing_support::ScratchDir data;
    // Shared with the registry in SetUp, so changing its config during a test changes what the
    // shell functions read.
    std::shared_ptr<shell::AppContext> context = std::make_shared<shell::AppContext>();
    std::shared_ptr<fake::FakeApp> app = fake::FakeApp::create();
    std::shared_ptr<fake::FakeWindow> window;
};

TEST_F(Places, RememberedReadsTheKeyTrimmedAndExact) {
    struct Case {
        std::string bytes;
        std::optional<std::string> origin;
    };
    // Keys are exact and lower-case. Surrounding white space is trimmed, including Unicode spaces
    // and line separators encoded in UTF-8. Invalid UTF-8, a NUL, a byte-order mark, or a file
    // over 4,096 bytes gives none.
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
        {"eu" + std::string(4094, ' '), eu},            // 4,096 bytes: the most a file may hold
        {"eu" + std::string(4095, ' '), std::nullopt},  // one byte more, though it trims to a key
    };
    for (const auto& c : cases) {
        write_region(c.bytes);
        // Only the first 20 bytes are printed, so the megabyte case stays readable when it fails.
        EXPECT_EQ(shell::remembered(app), c.origin) << '"' << c.bytes.substr(0, 20) << '"';
    }
}

TEST_F(Places, RememberedWithoutAFileOrFolder) {
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    std::filesystem::create_directories(file());  // a folder where the file should be
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    std::filesystem::remove(file());
    // A pipe is never waited on: no writer will ever come.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    std::optional<std::string> read;
    // returns_promptly keeps the test from hanging if the read blocks on the pipe.
    EXPECT_TRUE(returns_promptly([&] { read = shell::remembered(app); }, file()));
    EXPECT_EQ(read, std::nullopt);
    std::filesystem::remove(file());
    // With no app data folder at all, region_file has nothing to build a path from.
    app->set_app_data_dir(std::nullopt);
    EXPECT_EQ(shell::region_file(app), std::nullopt);
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    shell::remember(app, "eu");  // nowhere to write: nothing happens
}

TEST_F(Places, TheStageFlavourKnowsOnlyItsOwnKey) {
    // The identifier selects the flavour: with this one, only the stage key is known and eu is
    // not.
    context->config.identifier = "com.morvane.morvane.stage";
    write_region("eu");
    EXPECT_EQ(shell::remembered(app), std::nullopt);
    write_region("stage\n");
    // A trailing newline is trimmed here as for the other keys.
    EXPECT_EQ(shell::remembered(app), std::string(shell::build_settings::stage_origin));
}

TEST_F(Places, RememberWritesTheKeyAloneCreatingTheFolder) {
    shell::remember(app, "us");
    std::ifstream in(file(), std::ios::binary);
    // Written bare, with no trailing newline, though reading would trim one.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "us");
    // A second remember replaces the first key.
    shell::remember(app, "eu");
    EXPECT_EQ(shell::remembered(app), eu);
}

TEST_F(Places, RememberReplacesWhateverStandsAtThePathWithoutOpeningIt) {
    const std::filesystem::path users_file = data.path() / "notes.txt";
    const std::filesystem::path nowhere = data.path() / "nowhere";
    struct Case {
        const char* label;
        std::function<void()> prepare;
    };
    // Each case leaves something at the region path that writing in place would damage or block
    // on. The test expects it to be replaced by a regular file holding only the key.
    const Case cases[] = {
        {"an older key", [&] { write_region("us\n"); }},
        {"a pipe, which no reader would ever drain",
         [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
        {"a link to the user's own file",
         [&] {
             std::ofstream(users_file, std::ios::binary) << "the user's notes";
             std::filesystem::create_symlink(users_file, file());
         }},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(nowhere, file()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty folder, so earlier cases leave nothing behind.
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        c.prepare();

        // Wrapped because a pipe at the path would block a plain open for writing.
        EXPECT_TRUE(returns_promptly([&] { shell::remember(app, "eu"); }, file()));

        // value_or gives a readable failure when the path holds no regular file.
        EXPECT_EQ(region_bytes().value_or("(not a regular file)"), "eu");
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"region"}) << "no file left beside it";
    }
    // After all cases the linked file keeps its text, so the link was replaced, not written
    // through.
    std::ifstream notes(users_file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "the user's notes");
    // Nor was any file created at the dangling link's target.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
}

TEST_F(Places, RememberFailsSilentlyWhereItCannotWrite) {
    // A folder in the file's place cannot be replaced by a file.
    std::filesystem::create_directories(file() / "inside");
    EXPECT_TRUE(returns_promptly([&] { shell::remember(app, "eu"); }, file()));
    // The folder and its contents are left as they were.
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"region"}) << "no file left beside it";
    // Nothing is remembered, since a folder at the path reads as no key.
    EXPECT_EQ(shell::remembered(app), std::nullopt);
}

TEST_F(Places, ForgetRemovesOnlyAFileOrALink) {
    const std::filesystem::path users_file = data.path() / "notes.txt";
    struct Case {
        const char* label;
        std::function<void()> prepare;
        bool removed;
    };
    // Files and links, dangling or not, are removed; folders, empty or not, stay.
    const Case cases[] = {
        {"the file", [&] { write_region("eu"); }, true},
        {"a link to the user's own file", [&] { std::filesystem::create_symlink(users_file, file()); }, true},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(data.path() / "nowhere", file()); }, true},
        {"an empty folder", [&] { std::filesystem::create_directories(file()); }, false},
        {"a folder with files",
         [&] {
             std::filesystem::create_directories(file());
             std::ofstream(file() / "kept") << "kept";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        // The user's file is rewritten for each case, so the link cases have a real target or a
        // missing one, as labelled.
        std::ofstream(users_file, std::ios::binary) << "the user's notes";
        c.prepare();

        shell::forget_region(app);

        // symlink_status is used so a dangling link that remained would still count as present.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(file())), !c.removed);
        EXPECT_TRUE(std::filesystem::is_regular_file(users_file)) << "a link's target stays";
    }
    // The last case's folder, with its file, is still there after forget.
    EXPECT_TRUE(std::filesystem::is_regular_file(file() / "kept"));
    std::filesystem::remove_all(folder());
    // Removing the whole folder first checks that forget neither fails nor recreates anything.
    shell::forget_region(app);  // nothing there: nothing happens
    EXPECT_FALSE(std::filesystem::exists(folder()));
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
    // Patients and sign-out go to the remembered region's origin when the key is valid. With no
    // key or an unknown one, patients leaves the window in place and opens an external sign-in,
    // and sign-out falls back to the local start and removes the file. Signed-out always removes
    // the file; local always keeps it.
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
        // remove on a missing file is harmless, so each case starts with no file unless it writes
        // one.
        std::filesystem::remove(file());
        if (c.region) write_region(*c.region);
        // Counts are taken before the call, so each case checks only what its own call added.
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
    // An address that does not parse is never navigated to.
    shell::go(app, "not a url");
    EXPECT_TRUE(window->navigations().empty());
    window->fail_requests("gone");
    shell::go(app, local_start);  // a failed navigation is not reported
    // Without the main window, go has nowhere to navigate.
    app->remove_window("main");
    shell::go(app, local_start);
    // Only the second call, made while requests were failing, was recorded.
    EXPECT_EQ(window->navigations().size(), 1u);
}

}  // namespace
