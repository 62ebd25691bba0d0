#pragma once
// Reads a file that the UI process answered with into an ArrayBuffer of the
// page. Web process only.
#include <string>
#include <variant>

#include <jsc/jsc.h>

#include "platform/file_descriptor.hpp"
#include "platform/gobject_ptr.hpp"

namespace platform::gtk::page_bridge {

// `allocate(size)` is the page's own `new ArrayBuffer(size)`, so the memory
// is JSC's (JSC refuses buffers over foreign memory). Nothing from the UI
// process is trusted: the descriptor must be a regular file no larger than
// the answer bound. Errors read "{name}: {error}".
std::variant<GObjectPtr<JSCValue>, std::string> read_file_answer(JSCValue* allocate, FileDescriptor file,
                                                                  const std::string& name);

}  // namespace platform::gtk::page_bridge
