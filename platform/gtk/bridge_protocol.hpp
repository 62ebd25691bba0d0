#pragma once
// Reading a page command call as it arrives from the web process, free of
// WebKit so it can be tested alone. Nothing in a call is trusted: every shape,
// type and size is checked before anything is decoded.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <glib.h>

#include "platform/gtk/bridge_caller.hpp"
#include "platform/window_shell.hpp"

namespace platform::gtk {

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

struct FrameCall {
    std::string command;
    FrameReport frame;
    bool bytes_payload = false;
    // The payload stays in the message until the access check has passed.
    std::unique_ptr<GVariant, GVariantUnref> payload;
    std::span<const std::uint8_t> payload_bytes() const;
};

// Reads one call message: its name, its parameters (may be null) and how
// many file descriptors came with it. Any other shape gives an error text.
Result<FrameCall> read_call(std::string_view message_name, GVariant* parameters, unsigned descriptor_count);

// The call's arguments: the raw bytes as they came, or the JSON text decoded.
// Refuses a payload over the argument bound before decoding it.
Result<InvokeArgs> decode_arguments(std::string_view command, bool bytes_payload,
                                    std::span<const std::uint8_t> payload);

// A reply's text as a message can carry it: UTF-8. A path of the file system
// need not be, and GLib would send "[Invalid UTF-8]" in its place.
std::string reply_text(std::string_view text);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);
std::string unanswered_text(std::string_view command);

}  // namespace platform::gtk
