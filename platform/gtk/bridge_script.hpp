#pragma once
#include <string_view>

namespace platform::gtk {

// The page's side of the command bridge, injected at document start into
// every frame: `window.__morvaneShell.invoke(name, args)` returns a Promise
// that resolves with null or an ArrayBuffer, or rejects with the shell's
// error text (a string, not an Error).
std::string_view bridge_script();

}  // namespace platform::gtk
