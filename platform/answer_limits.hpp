#pragma once
// Bounds shared by the shell, the UI process's command bridge and the page's
// side of the bridge in the web process.
#include <cstddef>
#include <cstdint>

namespace platform {

// The largest file a command may answer with. No real model comes near it;
// the bound stops a link to a device or a sparse file from filling memory.
inline constexpr std::uint64_t max_answer_file_bytes = std::uint64_t{4} << 30;

// The commands' arguments are a few small fields; anything larger is refused
// before it is decoded, so decoding never holds up the main thread.
inline constexpr std::size_t max_argument_bytes = 64 * 1024;

}  // namespace platform
