// Feeds arbitrary call payloads through the bridge's argument decoding and
// the argument reader: every input must end in a value or one of the reader's
// error texts, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/args.hpp"
#include "platform/gtk/bridge_protocol.hpp"

namespace {

constexpr std::string_view argument_error_prefix = "invalid args `";

void expect_reader_answer(bool ok, const std::string& error) {
    if (!ok && error.rfind(argument_error_prefix, 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte says whether the page sent raw bytes or JSON text.
    const bool bytes_payload = (data[0] & 1) != 0;
    auto args = platform::gtk::decode_arguments("leave_answer", bytes_payload, {data + 1, size - 1});
    if (!args) return 0;

    platform::Invoke call;
    call.command = "leave_answer";
    call.args = std::move(*args);
    auto request = platform::read_u32_arg(call, "request");
    expect_reader_answer(request.has_value(), request ? std::string() : request.error());
    auto unsaved = platform::read_bool_arg(call, "unsaved");
    expect_reader_answer(unsaved.has_value(), unsaved ? std::string() : unsaved.error());
    auto target = platform::read_string_arg(call, "target");
    expect_reader_answer(target.has_value(), target ? std::string() : target.error());
    return 0;
}
