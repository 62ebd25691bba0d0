#pragma once
// The window shell's reader of named command arguments. A call's arguments
// are one JSON object; a missing key, a bytes payload or a value of the wrong
// type or range gives the window shell's argument error:
//   invalid args `{key}` for command `{command}`: {reason}
//
// Types are strict: a boolean must be a JSON boolean, a u32 a JSON integer
// from 0 to 4294967295. A number written with a fraction or an exponent
// (3.0, 1e2) is a floating-point value and is refused like 2.5, since the JSON
// text no longer tells an integer apart from a rounded fraction.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/window_shell.hpp"

namespace platform {

Result<std::string> read_string_arg(const Invoke& call, std::string_view key);
Result<std::uint32_t> read_u32_arg(const Invoke& call, std::string_view key);
Result<bool> read_bool_arg(const Invoke& call, std::string_view key);

}  // namespace platform
