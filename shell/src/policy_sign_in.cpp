/*
 * Checks sign-in deep links and builds the address that carries the sign-in on. `auth_target`
 * checks the scheme for this build, the host and the path, then reads the query through
 * `read_link_fields`. It accepts the link only when the challenge equals `sha256_hex` of the
 * pending verifier and the region key names one of this build's rows. `hex` and `sha256_hex`
 * compute that digest with libsodium.
 */
#include <sodium.h>

#include <algorithm>
#include <array>

#include "shell/src/policy.hpp"

namespace shell::policy {

namespace {

// An upper bound on the one-time token; a token of 129 bytes is refused.
constexpr std::size_t max_token_bytes = 128;

// The base64url alphabet without padding; "=", "+" and "/" are refused.
bool token_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool valid_token(std::string_view token) {
    return !token.empty() && token.size() <= max_token_bytes && std::ranges::all_of(token, token_character);
}

struct LinkFields {
    std::optional<std::string> ott;
    std::optional<std::string> region;
    std::optional<std::string> challenge;
};

// Later values win; names are compared exactly.
LinkFields read_link_fields(const platform::Url& link) {
    LinkFields fields;
    // A link without a query reads as empty text, so all three fields stay empty and the link is
    // refused.
    for (auto& [name, value] : platform::parse_form_urlencoded(link.query().value_or(""))) {
        if (name == "ott") fields.ott = std::move(value);
        else if (name == "region") fields.region = std::move(value);
        else if (name == "challenge") fields.challenge = std::move(value);
    }
    return fields;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High half first: byte 0xA7 gives "a" then "7".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    // 32 digest bytes become 64 lower-case hex characters.
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return hex(digest);
}

std::string sha256_hex(std::string_view text) {
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<AuthTarget> auth_target(const platform::Url& link, bool stage, std::string_view verifier) {
    if (link.scheme() != (stage ? "morvane-stage" : "morvane")) return std::nullopt;
    // Not a special scheme, so the host stays as written: "AUTH" is not "auth".
    if (link.host() != "auth") return std::nullopt;
    const std::string path = link.path();
    // "…://auth" and "…://auth/" pass; "…://auth/x" is refused.
    if (!path.empty() && path != "/") return std::nullopt;

    const LinkFields fields = read_link_fields(link);
    if (!fields.ott || !valid_token(*fields.ott)) return std::nullopt;
    // An exact byte comparison, so a challenge in upper-case hex fails.
    if (!fields.challenge || *fields.challenge != sha256_hex(verifier)) return std::nullopt;
    if (!fields.region) return std::nullopt;
    const auto rows = regions(stage);
    // Only this build's rows are searched, so "us" is refused in a stage build.
    const auto row = std::ranges::find(rows, *fields.region, &Region::key);
    if (row == rows.end()) return std::nullopt;

    // The token's characters need no escaping and the verifier is hexadecimal.
    std::string text(row->origin);
    // For a token "abc" this gives origin + "/guide/?patients#ott=abc&verifier=" + verifier; the
    // token and verifier go in the fragment.
    text.append("/guide/?patients#ott=").append(*fields.ott).append("&verifier=").append(verifier);
    auto target = platform::Url::parse(text);
    if (!target) return std::nullopt;
    return AuthTarget{std::string(row->key), std::move(*target)};
}

}  // namespace shell::policy
