#pragma once
// The messages between the page's side of the command bridge (our web-process
// extension) and the UI process. Plain constants, so both sides build from
// one definition.
//
// Call, web process to UI process: a user message named `call_message` whose
// parameters are `call_parameters_type`:
//   (command name, calling frame's address, is the main frame,
//    frame's origin is opaque, payload is raw bytes, payload)
// The payload is UTF-8 JSON text, or the page's raw bytes when the bytes flag
// is set. A call carries no file descriptors.
//
// Reply, UI process to web process, exactly one per call:
//   `null_reply`  no parameters                 the page gets null
//   `error_reply` (s) the error text            the page's promise rejects with it
//   `file_reply`  (s) a name for error texts,   the page gets an ArrayBuffer
//                 plus one descriptor           with the whole regular file
#include <cstddef>
#include <string_view>

namespace platform::gtk::bridge_wire {

inline constexpr const char* call_message = "morvane.call";
inline constexpr const char* call_parameters_type = "(ssbbbay)";

inline constexpr const char* null_reply = "morvane.null";
inline constexpr const char* error_reply = "morvane.error";
inline constexpr const char* file_reply = "morvane.file";
inline constexpr const char* text_parameters_type = "(s)";

// Longer names and addresses belong to no caller of ours.
inline constexpr std::size_t max_command_bytes = 1024;
inline constexpr std::size_t max_address_bytes = 64 * 1024;

// The extension's file name, found in the web-extensions folder beside the program.
inline constexpr std::string_view extension_file = "libmorvane-page-bridge.so";

}  // namespace platform::gtk::bridge_wire
