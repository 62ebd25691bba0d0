/*
 * Checks minisign signatures with libsodium's Ed25519 verification. Key and signature files are
 * split into lines, and the second line holds a base64 blob made of a two-byte algorithm tag, an
 * eight-byte key id and then the key or signature. verify_minisign requires the signature's key id
 * to match the key, verifies the message bytes (or, for the prehashed tag, a 64-byte generic hash
 * of them), then checks the global signature over signature and trusted comment. It returns that
 * comment, which comment_names_version searches for a version field.
 */
#include "platform/desktop/updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace platform::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// 2 + 8 + 64 = 74 bytes for a signature blob; 2 + 8 + 32 = 42 for a key blob.
constexpr std::size_t signature_blob_size = 2 + 8 + crypto_sign_BYTES;
constexpr std::size_t key_blob_size = 2 + 8 + crypto_sign_PUBLICKEYBYTES;

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Base64 yields at most 3 bytes per 4 characters, and the extra 3 cover a trailing partial
    // group: 56 characters give room for 45 bytes, enough for a 42-byte key blob.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The file's lines without their line ends; a CR before the LF is tolerated
// because signatures pass through editors and web forms.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives "a" and "b": a final newline adds no empty line, while a blank line in the
    // middle stays as an empty entry so indexes keep matching line positions.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool sodium_ready() {
    // sodium_init is safe to call from any thread and more than once.
    return sodium_init() >= 0;
}

}  // namespace

Result<MinisignKey> parse_public_key_file(std::string_view text) {
    const auto lines = lines_of(text);
    // Only the first two lines are read; anything after them is ignored.
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return make_error("the update public key is not a minisign public-key file");
    const auto blob = decode_base64(lines[1]);
    if (!blob || blob->size() != key_blob_size)
        return make_error("the update public key does not decode");
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd')
        return make_error("the update public key is not an Ed25519 key");
    MinisignKey key;
    // Bytes 2 to 9 are the key id, bytes 10 to 41 the public key.
    std::copy_n(blob->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(blob->begin() + 10, key.public_key.size(), key.public_key.begin());
    return key;
}

Result<MinisignKey> parse_public_key_base64(std::string_view base64) {
    const auto file = decode_base64(base64);
    if (!file) return make_error("the update public key is not base64");
    // The whole key file, comment line included, arrives as base64 and is parsed as text once
    // decoded.
    return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<std::string> verify_minisign(std::span<const std::uint8_t> message, std::string_view signature_file,
                                    const MinisignKey& key) {
    if (!sodium_ready()) return make_error("the signature library did not start");
    const auto lines = lines_of(signature_file);
    // Expected lines: untrusted comment, signature blob, trusted comment, global signature; later
    // lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return make_error("the package signature is not a minisign signature");
    const auto blob = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    if (!blob || blob->size() != signature_blob_size || !global || global->size() != crypto_sign_BYTES)
        return make_error("the package signature does not decode");

    // The tags differ only in the case of the second byte: the upper-case one signs a hash of the
    // message, the other the raw bytes.
    const bool prehashed = (*blob)[0] == 'E' && (*blob)[1] == 'D';
    const bool legacy = (*blob)[0] == 'E' && (*blob)[1] == 'd';
    if (!prehashed && !legacy) return make_error("the package signature uses an unknown algorithm");
    // Compared before any verification, so a key mismatch gets its own error.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), blob->begin() + 2))
        return make_error("the package was signed with another key");

    const std::uint8_t* signature = blob->data() + 10;
    int verified = -1;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        // Unkeyed hash at libsodium's maximum output length, 64 bytes.
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.public_key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, message.data(), message.size(), key.public_key.data());
    }
    if (verified != 0) return make_error("the package signature does not verify");

    // The global signature covers the file signature and the trusted comment,
    // so the comment cannot be swapped for another.
    const std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The 64 signature bytes followed by the comment exactly as it follows the prefix, with its
    // line end already stripped by lines_of.
    std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0)
        return make_error("the signature's trusted comment does not verify");
    return std::string(comment);
}

}  // namespace platform::updater

namespace platform::updater {

bool comment_names_version(std::string_view comment, std::string_view version) {
    constexpr std::string_view separators = " \t";
    while (!comment.empty()) {
        const std::size_t start = comment.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        // On the last field find_first_of gives npos; the min clamps it so the field runs to the
        // end.
        const std::size_t end = std::min(comment.find_first_of(separators), comment.size());
        const std::string_view field = comment.substr(0, end);
        // Exact match only: with version "1.2", "version:1.2" matches but "version:1.20" does not.
        if (field.starts_with("version:") && field.substr(8) == version) return true;
        comment.remove_prefix(end);
    }
    return false;
}

}  // namespace platform::updater
