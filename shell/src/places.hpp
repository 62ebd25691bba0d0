#pragma once
// The guarded navigations of the window "main": where the page's `leave`
// command and the Account and File menus take it. Each runs as a leave-guard
// action, so never on the main thread and never two at once.
#include <string_view>

#include "platform/window_shell.hpp"

namespace shell {

// The patients page of the remembered region, or a browser sign-in when no
// region is remembered (the window then stays where it is).
void to_patients(const platform::AppHandle& app);

// The service's sign-out address in the remembered region; without one, the
// region file goes and the window returns to the local start page.
void sign_out(const platform::AppHandle& app);

// After the page signed out at the service: forget the region, go local.
void to_signed_out(const platform::AppHandle& app);

// The local start page.
void to_local(const platform::AppHandle& app);

// Navigates the window "main" to `address`; does nothing without the window
// or when the address does not parse.
void go(const platform::AppHandle& app, std::string_view address);

}  // namespace shell
