#pragma once
// Content type by file signature: an ordered table of signatures, the first
// that matches the leading bytes wins.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> body);

}  // namespace platform
