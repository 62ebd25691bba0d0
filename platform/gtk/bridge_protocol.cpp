/*
 * Turns a call message from the web process into a FrameCall and its arguments, and words the
 * reply texts. read_call checks the name, the parameter type and the descriptor count before
 * reading any field, and keeps the payload as a referenced GVariant. payload_bytes lends that
 * array without copying it. decode_arguments bounds the bytes, then either copies them or parses
 * them as JSON. reply_text makes any text sendable as UTF-8.
 */
#include "platform/gtk/bridge_protocol.hpp"

#include <algorithm>
#include <utility>

#include "platform/answer_limits.hpp"
#include "platform/gtk/bridge_wire.hpp"

namespace platform::gtk {

namespace {

Error malformed(std::string_view what) { return make_error("malformed page command call: " + std::string(what)); }

}  // namespace

Result<FrameCall> read_call(std::string_view message_name, GVariant* parameters, unsigned descriptor_count) {
    if (message_name != bridge_wire::call_message) {
        // The echoed name is cut to max_command_bytes, so an oversized name cannot swell the error
        // text.
        return malformed("unknown message " + std::string(message_name.substr(0, bridge_wire::max_command_bytes)));
    }
    // The type must match exactly, because g_variant_get below reads the fields by the same
    // format; null parameters are refused here too.
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge_wire::call_parameters_type))) {
        return malformed("unexpected parameters");
    }
    if (descriptor_count != 0) {
        return malformed("unexpected file descriptors");
    }
    // Strings of a GVariant from another process are checked for UTF-8 and
    // termination when they are read; a broken one reads as "".
    const gchar* command = nullptr;
    const gchar* address = nullptr;
    gboolean main_frame = FALSE;
    gboolean opaque = FALSE;
    gboolean bytes_payload = FALSE;
    GVariant* payload = nullptr;
    // The &s strings are borrowed from parameters and stay valid only while it lives. @ay gives a
    // new reference, which the next line adopts so that it is dropped on every return path.
    g_variant_get(parameters, "(&s&sbbb@ay)", &command, &address, &main_frame, &opaque, &bytes_payload, &payload);
    FrameCall call;
    call.payload.reset(payload);
    call.command = command;
    // An empty name is still a name: the access check refuses it like any other.
    if (call.command.size() > bridge_wire::max_command_bytes) {
        // A name of 1024 bytes passes; one of 1025 is refused.
        return malformed("a command name longer than " + std::to_string(bridge_wire::max_command_bytes) + " bytes");
    }
    call.frame = FrameReport{address, main_frame != FALSE, opaque != FALSE};
    call.bytes_payload = bytes_payload != FALSE;
    return call;
}

std::span<const std::uint8_t> FrameCall::payload_bytes() const {
    if (!payload) {
        return {};
    }
    gsize size = 0;
    // The span points into the payload GVariant, so it is valid only while this FrameCall holds
    // its reference; element size 1 matches ay.
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(payload.get(), &size, 1));
    return {data, size};
}

Result<InvokeArgs> decode_arguments(std::string_view command, bool bytes_payload,
                                    std::span<const std::uint8_t> payload) {
    if (payload.size() > max_argument_bytes) {
        return make_error("invalid args for command `" + std::string(command) + "`: the arguments are larger than " +
                          std::to_string(max_argument_bytes) + " bytes");
    }
    if (bytes_payload) {
        return InvokeArgs(Bytes(payload.begin(), payload.end()));
    }
    // JSON text never holds a raw NUL (the page's side escapes it), and the
    // JSON reader would take one for the end of the text and drop the rest.
    const bool has_nul = std::find(payload.begin(), payload.end(), std::uint8_t{0}) != payload.end();
    nlohmann::json value =
        has_nul ? nlohmann::json(nlohmann::json::value_t::discarded)
                : nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (value.is_discarded()) {
        return make_error("invalid args for command `" + std::string(command) + "`: the arguments are not JSON");
    }
    return InvokeArgs(std::move(value));
}

std::string reply_text(std::string_view text) {
    // Invalid sequences become U+FFFD in a GLib-allocated copy, which is copied into the returned
    // string before g_autofree frees it.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    return valid;
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string unanswered_text(std::string_view command) {
    return "Command " + std::string(command) + " gave no answer";
}

}  // namespace platform::gtk
