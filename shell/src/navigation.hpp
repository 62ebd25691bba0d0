#pragma once
// The hooks of the window "main"'s web view: every navigation passes the
// fence, and no page ever gets a second window.
#include "platform/standards/url.hpp"
#include "platform/window_shell.hpp"

namespace shell {

// True lets the web view navigate; an outside web address goes to the default
// browser instead, and anything else is dropped without a word.
bool navigation_allowed(const platform::AppHandle& app, const platform::Url& url);

// Always denies; an https address goes to the default browser.
platform::NewWindowAnswer deny_new_window(const platform::AppHandle& app, const platform::Url& url,
                                          const platform::NewWindowFeatures& features);

}  // namespace shell
