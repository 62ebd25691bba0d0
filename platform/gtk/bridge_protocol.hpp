#pragma once
// The wire form of page commands, free of GTK so it can be tested alone.
//
// A call is a POST to "morvane-ipc://localhost/<percent-encoded name>". A JSON
// argument object travels as text/plain (a CORS-safelisted type, so no
// preflight); a bytes payload travels with no content type at all (an
// explicit application/octet-stream is read as bytes too). The answer
// is 200 application/json for `null`, 200 application/octet-stream for raw
// bytes, and 400 text/plain carrying the error text for a rejection.
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_shell.hpp"

namespace platform::gtk {

inline constexpr std::string_view command_origin = "morvane-ipc://localhost";

// Judges the frame that really calls. `origin_header` is the request's Origin,
// which page script cannot set; `main_frame_uri` is the address of the web
// view's top document. A caller with the main frame's origin is given the
// main frame's full address (so path rules apply); any other frame is judged
// by its own origin, and an opaque or missing origin by "null".
Caller classify_caller(std::optional<std::string_view> origin_header, std::string_view main_frame_uri);

// The command name from the request path, percent-decoded; the empty text
// when the path names nothing.
std::string command_name_from_path(std::string_view path);

// The call's arguments from the request body.
Result<InvokeArgs> decode_arguments(std::string_view command, std::optional<std::string_view> content_type,
                                    Bytes body);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);
std::string unanswered_text(std::string_view command);

// The answers, addressed to the calling origin.
SchemeResponse null_answer(std::string_view allow_origin);
SchemeResponse bytes_answer(std::string_view allow_origin, Bytes body);
SchemeResponse error_answer(std::string_view allow_origin, std::string_view error);

}  // namespace platform::gtk
