#include "platform/log_text.hpp"

#include <array>
#include <cstdio>

namespace platform {
namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026

// Bytes of the UTF-8 sequence that `lead` starts; the text is valid UTF-8.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// One character as it is written: itself, or its escape.
std::string shown(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character.front());
    std::array<char, 8> escape{};
    if (character.size() == 1) {
        if (lead == '\n') return "\\n";
        if (lead == '\r') return "\\r";
        if (lead == '\t') return "\\t";
        if (lead < 0x20 || lead == 0x7F) {
            std::snprintf(escape.data(), escape.size(), "\\x%02x", lead);
            return escape.data();
        }
    } else if (lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0) {
        // U+0080 to U+009F: C1 controls, which some terminals obey as ESC sequences.
        std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned char>(character[1]));
        return escape.data();
    }
    return std::string(character);
}

}  // namespace

std::string loggable_text(std::string_view text, std::size_t max_bytes) {
    // Every character is written with at least as many bytes as it takes in
    // `text`, so a text longer than the bound is cut in any case: what lies
    // beyond the last character that could fit is never read.
    const std::string valid = utf8_lossy(text.substr(0, max_bytes + 4));
    const std::size_t budget = max_bytes >= ellipsis.size() ? max_bytes - ellipsis.size() : 0;

    std::string out;
    std::size_t fits_with_ellipsis = 0;  // the length to cut back to
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(valid[at]));
        out += shown(std::string_view(valid).substr(at, length));
        at += length;
        if (out.size() <= budget) fits_with_ellipsis = out.size();
        if (out.size() > max_bytes) break;
    }
    if (out.size() <= max_bytes) return out;
    out.resize(fits_with_ellipsis);
    out += ellipsis;
    return out;
}

std::string loggable_address(const Url& address) {
    const std::string where = address.host() ? address.scheme_host_port() : address.scheme() + ":";
    return loggable_text(where + address.path());
}

}  // namespace platform
