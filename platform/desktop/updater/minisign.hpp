#pragma once
// Detached signatures in minisign's format: Ed25519 over the file ("Ed") or
// over its BLAKE2b-512 hash ("ED"), and a global signature that binds the
// trusted comment to the signature.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// From the public-key file's text (comment line, key line).
Result<MinisignKey> parse_public_key_file(std::string_view text);
// From the base64 of that file, as the configuration holds it.
Result<MinisignKey> parse_public_key_base64(std::string_view base64);

// Verifies `signature_file` (the .minisig text) over `message` and answers
// the trusted comment that the signature vouches for.
Result<std::string> verify_minisign(std::span<const std::uint8_t> message, std::string_view signature_file,
                                    const MinisignKey& key);

}  // namespace platform::updater

namespace platform::updater {

// Whether the trusted comment names `version` as a whole field "version:{v}";
// fields are separated by tabs or spaces, as minisign's own comments are.
bool comment_names_version(std::string_view comment, std::string_view version);

}  // namespace platform::updater
