#pragma once
// Text that came from outside (a release feed, a package, a server) as it may
// stand inside one line of standard error: it can neither end the line, nor
// drive the terminal, nor bury the line under a megabyte of its own.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/standards/url.hpp"

namespace platform {

// Enough for a version, a file name or an address; a longer text is cut.
inline constexpr std::size_t loggable_text_bytes = 256;

// `text` with every control character escaped ("\n", "\r", "\t", "\x1b",
// C1 controls as "\u009b"), bytes that are not UTF-8 as U+FFFD, and at most
// `max_bytes` bytes (at least 3), a longer text cut between characters and
// ended with "…". Backslashes stay as they are, so cleaning twice changes nothing.
std::string loggable_text(std::string_view text, std::size_t max_bytes = loggable_text_bytes);

// Scheme, host, port and path of `address`, cleaned as above: without what may
// be a secret (credentials, a signed query, a fragment).
std::string loggable_address(const Url& address);

}  // namespace platform
