// The command `model`: which file of the resource folder's "model" folder is
// answered, the error texts, and that the work happens off the main thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "shell/src/commands.hpp"
#include "shell/src/model.hpp"
#include "shell/src/shell_state.hpp"
#include "tests/unit/fake_window_shell.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Kind = fake::FakeResponder::Kind;

std::string pseudo_random_bytes(std::size_t size) {
    // The fixed seed gives the same bytes on every run. Masking to the low 8 bits covers every
    // byte value, so any change made in transit would show.
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// The first name that the system lists in `dir` among `names`.
std::string first_listed(const fs::path& dir, const std::vector<std::string>& names) {
    // directory_iterator lists entries in no guaranteed order, so the test asks the system which
    // name comes first instead of assuming one. It returns an empty string if none of the names is
    // listed.
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto name = entry.path().filename().string();
        if (std::find(names.begin(), names.end(), name) != names.end()) return name;
    }
    return {};
}

class ModelCommand : public ::testing::Test {
protected:
    // The command expects the shell state in the registry.
    void SetUp() override { app->registry().manage(std::make_shared<shell::Shell>()); }
    void TearDown() override { app->shutdown(); }

    // Sends "model" with empty JSON arguments. handle_command must take the command, the answer
    // must arrive, and the spawned work must go idle with exactly one answer given. When no answer
    // comes, an empty Answer is returned so that the checks fail instead of the test crashing.
    fake::FakeResponder::Answer call_model() {
        auto responder = std::make_shared<fake::FakeResponder>();
        auto invoke = fake::make_invoke(app, "model", nlohmann::json::object(), responder);
        EXPECT_TRUE(shell::handle_command(invoke));
        auto answer = responder->wait();
        EXPECT_TRUE(answer.has_value()) << "model never answered";
        EXPECT_TRUE(app->wait_spawned_idle());
        EXPECT_EQ(responder->answers().size(), 1u);
        return answer.value_or(fake::FakeResponder::Answer{});
    }

    testing_support::ScratchDir scratch;
    std::shared_ptr<fake::FakeApp> app = fake::FakeApp::create();
};

TEST_F(ModelCommand, ChoosesTheFirstOnnxEntryOrExplains) {
    const std::string jaws = pseudo_random_bytes(3000);
    struct Case {
        const char* label;
        std::function<void(const fs::path& model_dir)> prepare;  // model_dir may stay absent
        std::function<std::string(const fs::path& model_dir)> error;  // empty: bytes expected
        // This holds the expected file bytes and is used only when error is null.
        std::string bytes;
    };
    // The error texts are the path, ": ", and the system's message for the failure. "no model in"
    // means no entry's last extension is exactly onnx. The entry is picked by name alone and then
    // read, so a folder, a dangling link, a pipe, /dev/zero or an oversized file each fails on
    // reading.
    const Case cases[] = {
        {"no model folder", [](const fs::path&) {},
         [](const fs::path& dir) { return dir.string() + ": No such file or directory"; }, {}},
        {"model is a file", [](const fs::path& dir) { std::ofstream(dir) << "x"; },
         [](const fs::path& dir) { return dir.string() + ": Not a directory"; }, {}},
        {"empty folder", [](const fs::path& dir) { fs::create_directories(dir); },
         [](const fs::path& dir) { return "no model in " + dir.string(); }, {}},
        {"upper-case extension", [](const fs::path& dir) {
             fs::create_directories(dir);
             std::ofstream(dir / "net.ONNX") << "x";
         },
         [](const fs::path& dir) { return "no model in " + dir.string(); }, {}},
        {"dot-file has no extension", [](const fs::path& dir) {
             fs::create_directories(dir);
             std::ofstream(dir / ".onnx") << "x";
             std::ofstream(dir / "onnx") << "x";
             std::ofstream(dir / "net.onnx.bak") << "x";
         },
         [](const fs::path& dir) { return "no model in " + dir.string(); }, {}},
        {"last extension counts", [&](const fs::path& dir) {
             fs::create_directories(dir);
             std::ofstream(dir / "readme.txt") << "x";
             std::ofstream(dir / "jaws.fp16.onnx", std::ios::binary) << jaws;
         },
         nullptr, jaws},
        {"a folder with the name is chosen and fails", [](const fs::path& dir) {
             fs::create_directories(dir / "weights.onnx");
         },
         [](const fs::path& dir) { return (dir / "weights.onnx").string() + ": Is a directory"; }, {}},
        {"a dangling link with the name is chosen and fails", [](const fs::path& dir) {
             fs::create_directories(dir);
             fs::create_symlink(dir / "gone", dir / "net.onnx");
         },
         [](const fs::path& dir) { return (dir / "net.onnx").string() + ": No such file or directory"; }, {}},
        {"a pipe with the name is chosen and fails instead of waiting for a writer", [](const fs::path& dir) {
             fs::create_directories(dir);
             // Opening a FIFO for reading would block until a writer appears. The expected
             // "Invalid argument" shows that the read refuses this kind of entry instead of
             // waiting.
             ASSERT_EQ(::mkfifo((dir / "net.onnx").c_str(), 0600), 0);
         },
         [](const fs::path& dir) { return (dir / "net.onnx").string() + ": Invalid argument"; }, {}},
        {"a link to an endless device is refused instead of read without end", [](const fs::path& dir) {
             fs::create_directories(dir);
             // The link resolves to a device, not a regular file, so it is refused before any
             // endless read.
             fs::create_symlink("/dev/zero", dir / "net.onnx");
         },
         [](const fs::path& dir) { return (dir / "net.onnx").string() + ": Invalid argument"; }, {}},
        {"a file over the answer bound is refused", [](const fs::path& dir) {
             fs::create_directories(dir);
             std::ofstream(dir / "huge.onnx");
             // resize_file makes a sparse file one byte over the bound, so the case costs almost
             // no disk space.
             fs::resize_file(dir / "huge.onnx", platform::max_answer_file_bytes + 1);  // sparse
         },
         [](const fs::path& dir) { return (dir / "huge.onnx").string() + ": File too large"; }, {}},
        {"empty file", [](const fs::path& dir) {
             fs::create_directories(dir);
             std::ofstream(dir / "empty.onnx");
         },
         nullptr, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own resource folder, so files from earlier cases never compete.
        const fs::path resources = scratch.path() / ("case" + std::to_string(n++));
        fs::create_directories(resources);
        app->set_resource_dir(resources);
        const fs::path model_dir = resources / "model";
        c.prepare(model_dir);

        auto answer = call_model();
        if (c.error) {
            EXPECT_EQ(answer.kind, Kind::error);
            EXPECT_EQ(answer.error, c.error(model_dir));
        } else {
            EXPECT_EQ(answer.kind, Kind::file);
            EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), c.bytes);
        }
    }
}

TEST_F(ModelCommand, UnknownResourceFolder) {
    // With no resource folder known, the answer is the fixed text "unknown path".
    app->set_resource_dir(std::nullopt);
    auto answer = call_model();
    EXPECT_EQ(answer.kind, Kind::error);
    EXPECT_EQ(answer.error, "unknown path");
}

TEST_F(ModelCommand, TheFirstListedEntryWinsWithoutGoingOn) {
    app->set_resource_dir(scratch.path());
    const fs::path dir = scratch.path() / "model";
    fs::create_directories(dir / "weights.onnx");
    scratch.write("model/real.onnx", "real");
    scratch.write("model/other.onnx", "other");

    // Each file's content is its name before the dot, so "real.onnx" must answer "real". When the
    // folder is listed first, the error proves that no other entry was tried.
    const std::string first = first_listed(dir, {"weights.onnx", "real.onnx", "other.onnx"});
    auto answer = call_model();
    if (first == "weights.onnx") {
        EXPECT_EQ(answer.error, (dir / "weights.onnx").string() + ": Is a directory");
    } else {
        EXPECT_EQ(answer.kind, Kind::file);
        EXPECT_EQ(std::string(answer.bytes.begin(), answer.bytes.end()), first.substr(0, first.find('.')));
    }
}

TEST_F(ModelCommand, AnswersTheFileUnchangedFromAWorker) {
    app->set_resource_dir(scratch.path());
    // A size just over 5 MiB checks that a large file comes back byte for byte.
    const std::string content = pseudo_random_bytes(5 * 1024 * 1024 + 3);
    scratch.write("model/segmentation.onnx", content);

    auto answer = call_model();
    ASSERT_EQ(answer.kind, Kind::file);
    EXPECT_EQ(answer.file_name, (scratch.path() / "model" / "segmentation.onnx").string());
    EXPECT_TRUE(std::string(answer.bytes.begin(), answer.bytes.end()) == content);
    // The thread recorded with the answer must differ from the test's thread, which runs
    // handle_command.
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << "the model must not be read on the main thread";
}

TEST(ModelExtension, TextAfterTheLastDot) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> extension;
    };
    const Case cases[] = {
        {"net.onnx", "onnx"}, {"jaws.fp16.onnx", "onnx"}, {".onnx", std::nullopt}, {"onnx", std::nullopt},
        {"net.", ""},         {"..onnx", "onnx"},         {"a.b.ONNX", "ONNX"},
    };
    // The extension is the text after the last dot. It is absent when there is no dot or when the
    // only dot is the first character, so ".onnx" has none. "net." gives an empty extension, and
    // "..onnx" gives onnx because its last dot is not at the start.
    for (const auto& c : cases) EXPECT_EQ(shell::file_extension(c.name), c.extension) << c.name;
}

}  // namespace
