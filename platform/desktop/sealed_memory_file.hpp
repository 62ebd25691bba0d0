#pragma once
// Bytes held in an anonymous memory file that is sealed once written: whoever
// receives the descriptor can read it but never change, grow or shrink it.
#include <cstdint>
#include <span>

#include "platform/file_descriptor.hpp"
#include "platform/result.hpp"

namespace platform {

Result<FileDescriptor> sealed_memory_file(std::span<const std::uint8_t> bytes);

}  // namespace platform
