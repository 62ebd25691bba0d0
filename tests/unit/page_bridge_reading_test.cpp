// The page's side of the bridge reads an answered file into a page buffer
// that JSC allocates; nothing the UI process hands over is trusted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/answer_limits.hpp"
#include "platform/desktop/sealed_memory_file.hpp"
#include "platform/gtk/web_extension/file_answer.hpp"
#include "tests/unit/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::GObjectPtr;
using platform::gtk::page_bridge::read_file_answer;

// One JSC context for the whole run, never released: tearing a JSC VM down
// runs libstdc++ code that this program also instantiates, and in the
// sanitizer build UBSan then checks JSC's objects (built without RTTI) against
// type information they do not have, a false report.
JSCContext* shared_context() {
    static JSCContext* const context = jsc_context_new();
    return context;
}

class PageBridgeReading : public ::testing::Test {
protected:
    GObjectPtr<JSCValue> allocator() {
        return platform::adopt(jsc_context_evaluate(context, "(size) => new ArrayBuffer(size)", -1));
    }
    std::variant<GObjectPtr<JSCValue>, std::string> read(const fs::path& path) {
        platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        EXPECT_TRUE(file) << path;
        auto allocate = allocator();
        return read_file_answer(allocate.get(), std::move(file), "the model");
    }

    JSCContext* context = shared_context();
    testing_support::ScratchDir scratch;
};

TEST_F(PageBridgeReading, ReadsARegularFileWhole) {
    std::string content(3 * 4096 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    for (const std::string& expected : {content, std::string()}) {
        scratch.write("model.onnx", expected);
        auto result = read(scratch.path() / "model.onnx");
        ASSERT_TRUE(std::holds_alternative<GObjectPtr<JSCValue>>(result)) << std::get<std::string>(result);
        JSCValue* buffer = std::get<GObjectPtr<JSCValue>>(result).get();
        ASSERT_TRUE(jsc_value_is_array_buffer(buffer));
        gsize size = 0;
        const auto* data = static_cast<const char*>(jsc_value_array_buffer_get_data(buffer, &size));
        ASSERT_EQ(size, expected.size());
        EXPECT_TRUE(size == 0 || std::string(data, size) == expected);
    }
}

TEST_F(PageBridgeReading, RefusesWhatIsNotABoundedRegularFile) {
    std::ofstream(scratch.path() / "huge.onnx");
    fs::resize_file(scratch.path() / "huge.onnx", platform::max_answer_file_bytes + 1);  // sparse
    struct Case {
        const char* name;
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {"an endless device", "/dev/zero", "the model: Invalid argument"},
        {"a folder", scratch.path(), "the model: Is a directory"},
        {"a file over the bound", scratch.path() / "huge.onnx", "the model: File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = read(c.path);
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), c.error);
    }
}

// Bytes answered from memory travel as a sealed memory file: the page reads
// exactly them, and nobody can change them once they are handed over.
TEST_F(PageBridgeReading, SealedMemoryFileHoldsTheBytesUnchangeably) {
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 255, 0, 42};
    auto file = platform::sealed_memory_file(bytes);
    ASSERT_TRUE(file) << file.error();

    auto allocate = allocator();
    const int copy = ::fcntl(file->get(), F_DUPFD_CLOEXEC, 0);
    auto result = read_file_answer(allocate.get(), platform::FileDescriptor(copy), "answer");
    ASSERT_TRUE(std::holds_alternative<GObjectPtr<JSCValue>>(result)) << std::get<std::string>(result);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(
        jsc_value_array_buffer_get_data(std::get<GObjectPtr<JSCValue>>(result).get(), &size));
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), bytes);

    const std::uint8_t other = 9;
    EXPECT_EQ(::pwrite(file->get(), &other, 1, 0), -1);
    EXPECT_EQ(::ftruncate(file->get(), 1), -1);
    EXPECT_EQ(::ftruncate(file->get(), 4096), -1);
}

}  // namespace

// JSC keeps a few small allocations of its own for the life of the process;
// LeakSanitizer (sanitizer build) is told they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
