/*
 * Implements the URL Standard's percent-encode sets and encoding, percent-decoding, a lossy UTF-8
 * decoder and the application/x-www-form-urlencoded parser. The sets nest, so
 * in_percent_encode_set tests a wider set by calling itself on the set it extends, and
 * append_percent_encoded asks it byte by byte. parse_form_urlencoded chains the rest: it splits on
 * '&' and the first '=', turns '+' into a space, percent-decodes, and then repairs the decoded
 * bytes with utf8_lossy, since escapes can yield any byte.
 */
#include "platform/standards/url_encoding.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "platform/standards/url.hpp"

namespace platform {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Maps an ASCII hex digit of either case to 0-15 and anything else to nullopt, so percent_decode
// can leave "%zz" and the like untouched.
std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// 0x7F counts as above '~', so DEL and every byte of a multi-byte UTF-8 sequence is in every set,
// C0Control included.
bool is_c0_control_or_above_tilde(unsigned char byte) { return byte < 0x20 || byte > 0x7E; }

}  // namespace

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set) {
    if (is_c0_control_or_above_tilde(byte)) return true;
    const char c = static_cast<char>(byte);
    // Each case adds its own characters to the set it extends: Userinfo calls Path, Path and
    // SpecialQuery call Query, and Query relies on the base test above. The range '[' to ']'
    // covers '[', '\' and ']'.
    switch (set) {
        case PercentEncodeSet::C0Control:
            return false;
        case PercentEncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case PercentEncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case PercentEncodeSet::SpecialQuery:
            return in_percent_encode_set(byte, PercentEncodeSet::Query) || c == '\'';
        case PercentEncodeSet::Path:
            return in_percent_encode_set(byte, PercentEncodeSet::Query) || c == '?' || c == '^' ||
                   c == '`' || c == '{' || c == '}';
        case PercentEncodeSet::Userinfo:
            return in_percent_encode_set(byte, PercentEncodeSet::Path) || c == '/' || c == ':' ||
                   c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
    }
    // Reached only for a value outside the enumerators, in which case the byte is encoded.
    return true;
}

void append_percent_encoded(std::string& out, unsigned char byte, PercentEncodeSet set) {
    if (!in_percent_encode_set(byte, set)) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    // Example: a space under Query becomes '%', kUpperHex[0x2], kUpperHex[0x0], that is "%20";
    // byte 0xC3 becomes "%C3". Hex digits are always upper case.
    out.push_back('%');
    out.push_back(kUpperHex[byte >> 4]);
    out.push_back(kUpperHex[byte & 0x0F]);
}

void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set) {
    for (char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        // Two characters must follow the '%'. "%4" at the end or "%4G" copies the '%' alone and
        // moves on one byte, so the next characters are still copied as they are: "%41%" gives
        // "A%".
        if (c == '%' && i + 2 < input.size()) {
            const auto high = hex_value(input[i + 1]);
            const auto low = hex_value(input[i + 2]);
            if (high && low) {
                // The decoded byte can be any value, 0x00 or a lone byte above 0x7F included;
                // callers that need text pass the result through utf8_lossy.
                out.push_back(static_cast<char>(*high * 16 + *low));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// The Encoding Standard's UTF-8 decoder: an ill-formed sequence becomes one
// U+FFFD per maximal subpart, and the byte that broke it is read again.
std::string utf8_lossy(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(bytes[i]);
            ++i;
            continue;
        }
        // lower and upper bound only the first continuation byte, which is how overlongs,
        // surrogates and code points above U+10FFFF are refused; they reset to 0x80-0xBF once that
        // byte is accepted.
        int continuation = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            if (lead == 0xE0) lower = 0xA0;  // overlong
            if (lead == 0xED) upper = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0) lower = 0x90;  // overlong
            if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
        } else {
            // Stray continuation bytes 0x80-0xBF, 0xC0, 0xC1 and 0xF5-0xFF can start no sequence,
            // so each becomes one U+FFFD.
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool complete = true;
        for (int k = 0; k < continuation; ++k, ++next) {
            if (next >= bytes.size()) {
                complete = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(bytes[next]);
            if (byte < lower || byte > upper) {
                complete = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
        }
        // On failure `next` stops at the offending byte without consuming it, so that byte starts
        // the next round. Example: E2 82 41 gives one U+FFFD and then "A".
        if (complete) {
            out.append(bytes.substr(i, next - i));
        } else {
            out.append(kReplacement);
        }
        i = next;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    // '+' turns into a space before percent-decoding, so "a+b" gives "a b" while "%2B" still gives
    // '+'.
    const auto decode = [](std::string_view text) {
        std::string spaced(text);
        for (char& c : spaced) {
            if (c == '+') c = ' ';
        }
        return utf8_lossy(percent_decode(spaced));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!input.empty()) {
        const auto amp = input.find('&');
        const std::string_view sequence = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
        // Empty sequences from "&&" or a leading or trailing '&' are dropped: "a=1&&b" yields
        // ("a","1") and ("b","").
        if (sequence.empty()) continue;
        // Only the first '=' splits, so "a=b=c" yields ("a","b=c"). Without '=' the value is
        // empty, and "=x" yields an empty name.
        const auto eq = sequence.find('=');
        const std::string_view name = sequence.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

}  // namespace platform
