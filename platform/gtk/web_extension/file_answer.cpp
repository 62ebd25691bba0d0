#include "platform/gtk/web_extension/file_answer.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "platform/answer_limits.hpp"

namespace platform::gtk::page_bridge {

namespace {

std::string failure(const std::string& name, int error) {
    return name + ": " + std::generic_category().message(error);
}

// Faults the fresh buffer's pages in with one call instead of one page
// fault per 4 KiB during the copy. Only whole pages inside the buffer.
void populate(std::uint8_t* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) {
        // Advice only: an older kernel refuses it and the copy faults as usual.
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

std::variant<GObjectPtr<JSCValue>, std::string> read_file_answer(JSCValue* allocate, FileDescriptor file,
                                                                  const std::string& name) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failure(name, errno);
    if (S_ISDIR(info.st_mode)) return failure(name, EISDIR);
    if (!S_ISREG(info.st_mode)) return failure(name, EINVAL);
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_answer_file_bytes) {
        return failure(name, EFBIG);
    }
    const auto size = static_cast<std::size_t>(info.st_size);

    JSCContext* context = jsc_value_get_context(allocate);
    auto buffer = adopt(jsc_value_function_call(allocate, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE));
    if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
    gsize allocated = 0;
    auto* data = buffer && jsc_value_is_array_buffer(buffer.get())
                     ? static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(buffer.get(), &allocated))
                     : nullptr;
    if ((data == nullptr && size > 0) || allocated != size) return failure(name, ENOMEM);

    populate(data, size);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::pread(file.get(), data + filled, size - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failure(name, errno);
        // The file shrank after fstat: what the page would get is not the file.
        if (got == 0) return name + ": the file changed while it was read";
        filled += static_cast<std::size_t>(got);
    }
    return buffer;
}

}  // namespace platform::gtk::page_bridge
