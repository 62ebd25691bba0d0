#pragma once
// Browser sign-in: a one-time verifier kept in memory, its challenge handed to
// the default browser, and the deep link that comes back with a token.
// The verifier and the token are secrets: they are never logged or written to
// disk, and leave the process only inside the target address's fragment.
#include <string>

#include "platform/result.hpp"
#include "platform/standards/url.hpp"
#include "platform/window_shell.hpp"

namespace shell {

// Makes a new verifier (replacing any pending one) and opens the sign-in start
// page with its challenge. Fails only when the random source does.
platform::Status start_sign_in(const platform::AppHandle& app);

// The deep-link listener: a JSON array of URL texts, else nothing at all.
void on_deep_link(const platform::AppHandle& app, const std::string& payload);

// One opened link: brings the window forward, and a link that matches the
// pending verifier takes it and moves the window through the leave guard.
void on_link(const platform::AppHandle& app, const platform::Url& link);

}  // namespace shell
