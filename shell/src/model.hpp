#pragma once
// The command `model`: the bytes of the segmentation model shipped in the
// resource folder's "model" folder.
#include <optional>
#include <string_view>

#include "platform/window_shell.hpp"

namespace shell {

// Takes the call over and answers it later from a worker of the task runtime.
void model(platform::Invoke call);

// A file name's extension: the text after its last dot; none when there is
// no dot or the only dot is the first character.
std::optional<std::string_view> file_extension(std::string_view name);

}  // namespace shell
