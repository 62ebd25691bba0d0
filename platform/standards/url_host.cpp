/*
 * Turns the host text of a URL into its serialised form through parse_host, which picks one of
 * three paths. Text in brackets is parsed as IPv6 into eight 16-bit pieces and written back in
 * lower-case hex with the longest zero run compressed. Opaque hosts are checked for forbidden code
 * points and C0-percent-encoded. Any other host is percent-decoded, made valid UTF-8, lower-cased
 * if ASCII or else sent through ICU's UTS #46 ToASCII, checked for forbidden domain code points,
 * and parsed as IPv4 in dotted decimal when its last label is numeric. Every failure comes back as
 * a Result error with a message.
 */
#include "platform/standards/url_host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/standards/ascii.hpp"
#include "platform/standards/url.hpp"
#include "platform/standards/url_encoding.hpp"
#include "platform/standards/split.hpp"

namespace platform {
namespace {

// Called only after a hex-digit check; OR-ing 0x20 folds 'A'-'F' onto 'a'-'f', so both cases give
// 10-15.
int hex_digit_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// No host may contain these delimiters; opaque hosts are checked against this list alone.
bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Domains also refuse C0 controls, '%' and DEL. It runs after percent-decoding and ToASCII, so an
// escaped "%25" is caught as well.
bool is_forbidden_domain_code_point(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}


// ---- IPv6 -------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// `compress` holds the piece index where "::" appeared; the pieces read after it are moved to the
// end once the input is consumed.
Result<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // at() returns '\0' past the end, so lookahead such as at(pointer + 1) needs no bounds check.
    const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    const auto at_end = [&] { return pointer >= input.size(); };

    // A leading ':' is valid only as "::", which counts as an empty first piece and sets compress
    // to 1.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return make_error("IPv6 address starts with a lone ':'");
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (!at_end()) {
        if (piece_index == 8) return make_error("IPv6 address has too many pieces");
        // The ':' ending a piece has already been consumed below, so a ':' here is the second
        // colon of "::".
        if (at(pointer) == ':') {
            if (compress) return make_error("IPv6 address compresses twice");
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read, keeping value at most 0xFFFF; a fifth digit then fails
        // as an invalid code point.
        while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
            ++pointer;
            ++length;
        }
        // A '.' after digits means they began a dotted IPv4 tail. The pointer rewinds to read them
        // again as decimal, and the tail needs two free pieces, hence piece_index at most 6.
        if (!at_end() && at(pointer) == '.') {
            if (length == 0) return make_error("IPv4 part of an IPv6 address is empty");
            pointer -= length;
            if (piece_index > 6) return make_error("IPv4 part of an IPv6 address comes too late");
            int numbers_seen = 0;
            while (!at_end()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return make_error("IPv4 part of an IPv6 address is malformed");
                    }
                }
                if (at_end() || !is_ascii_digit(at(pointer))) {
                    return make_error("IPv4 part of an IPv6 address lacks a number");
                }
                while (!at_end() && is_ascii_digit(at(pointer))) {
                    const auto number = static_cast<unsigned>(at(pointer) - '0');
                    // "0" is a valid number but "01" fails: a digit after a piece that is already
                    // 0 counts as a leading zero.
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return make_error("IPv4 part of an IPv6 address has a leading zero");
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return make_error("IPv4 part of an IPv6 address is out of range");
                    }
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return make_error("IPv4 part of an IPv6 address is too short");
            // The IPv4 tail must end the input, so the piece loop ends here.
            break;
        }
        // After a piece only ':' or the end may follow; "1:" fails here, while in "1::" the second
        // ':' reaches the compress branch first.
        if (!at_end() && at(pointer) == ':') {
            ++pointer;
            if (at_end()) return make_error("IPv6 address ends with ':'");
        } else if (!at_end()) {
            return make_error("IPv6 address has an invalid code point");
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Example "1::2": pieces so far [1,0,2], compress 2, piece_index 3; one swap moves slot 2 into
    // slot 7, giving 1:0:0:0:0:0:0:2. Without "::" exactly eight pieces are needed.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return make_error("IPv6 address is too short");
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    // Starting at 1, a run must hold at least two zero pieces, and only a strictly longer run
    // replaces the best, so ties keep the earlier run.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < address.size() && address[end] == 0) ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    constexpr char kLowerHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    // Example [0,0,1,0,0,0,0,1]: the run at 3 of length 4 beats the run at 0, giving "[0:0:1::1]".
    // The remaining zeros of the chosen run are skipped through ignore_zero.
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // The previous piece already wrote its ':', so one more makes "::"; at index 0 there
            // is no previous piece, so both colons are written.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        // Hex digits are written in lower case without leading zeros; a zero piece still gives "0"
        // because the loop runs while piece is empty.
        for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4) {
            piece.insert(piece.begin(), kLowerHex[value & 0xF]);
        }
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- IPv4 -------------------------------------------------------------------

// Values past 2^32 only ever fail the range checks, so they saturate rather
// than overflow however many digits the input has.
constexpr std::uint64_t kIpv4Saturated = std::uint64_t{1} << 40;

// "0x" or "0X" selects hex, another leading '0' octal, anything else decimal. An empty part or a
// digit outside the radix gives nullopt; "0x" alone is 0, "0" is decimal and "08" fails.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_digit_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        // value is at most 2^40 before the multiply, so value * 16 + 15 still fits in 64 bits.
        value = std::min(value * radix + digit, kIpv4Saturated);
    }
    return value;
}

// Decides whether a domain must be parsed as IPv4: after dropping one trailing empty label, its
// last label is all decimal digits or a valid IPv4 number.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // The all-digits test comes first, so a label such as "09", which fails as octal, still counts
    // and parse_ipv4 then refuses the host instead of keeping it as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
    auto parts = split(input, '.');
    // One trailing dot is allowed, so "1.2.3.4." still has four parts.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return make_error("IPv4 address has too many parts");
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return make_error("IPv4 address has a non-numeric part");
        numbers.push_back(*number);
    }
    // Every part but the last must fit one byte; the last may fill all the bytes that remain.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return make_error("IPv4 address part is out of range");
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return make_error("IPv4 address is out of range");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

// ---- Domains ----------------------------------------------------------------

struct UidnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 ToASCII with the options the URL Standard fixes when beStrict is
// false: non-transitional, CheckBidi and CheckJoiners on, STD3 rules off, and
// neither hyphen placement nor DNS lengths checked (hence the masked errors).
Result<std::string> uts46_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    // A UIDNA object is opened on each call, and the unique_ptr closes it on every return path.
    const std::unique_ptr<UIDNA, UidnaCloser> idna(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    if (U_FAILURE(status)) return make_error("IDNA is unavailable");
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                       UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                       UIDNA_ERROR_HYPHEN_3_4;
    // The buffer starts at four times the input or 64 bytes. On U_BUFFER_OVERFLOW_ERROR the
    // returned length is the size needed, so the buffer is resized and the second attempt
    // converts; two overflows fail.
    std::string out(std::max<std::size_t>(domain.size() * 4, 64), '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()),
                                   out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // A successful status is not enough: any error flag in info outside kIgnored also fails
        // the domain.
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) {
            return make_error("domain to ASCII failed");
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return make_error("domain to ASCII failed");
}

// The domain parser without beStrict. An ASCII domain is kept lower-cased
// whatever ToASCII makes of it, for web compatibility: ToASCII refuses "xn--"
// labels that are not valid Punycode, and addresses in use carry such labels.
// Any other domain goes through ToASCII.
Result<std::string> domain_to_ascii(const std::string& domain) {
    // The input has been through utf8_lossy, so any byte at or above 0x80 belongs to a non-ASCII
    // code point.
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string result;
    if (ascii) {
        result = domain;
        std::transform(result.begin(), result.end(), result.begin(), ascii_lower);
    } else {
        auto converted = uts46_to_ascii(domain);
        if (!converted) return converted;
        result = std::move(*converted);
    }
    // Covers both paths: an empty host, or one that ToASCII maps to nothing, fails here.
    if (result.empty()) return make_error("domain is empty");
    return result;
}

Result<std::string> parse_opaque_host(std::string_view input) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) {
        return make_error("opaque host has a forbidden code point");
    }
    std::string out;
    // Only C0 controls and bytes above '~' are encoded; '%' is kept, so escapes already present
    // pass through unchanged.
    append_percent_encoded(out, input, PercentEncodeSet::C0Control);
    return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
    // '[' selects IPv6 whatever is_opaque says, and "[" alone fails the size test.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return make_error("IPv6 address is unclosed");
        return serialize_ipv6(MORVANE_TRY(parse_ipv6(input.substr(1, input.size() - 2))));
    }
    if (is_opaque) return parse_opaque_host(input);
    auto ascii_domain = domain_to_ascii(utf8_lossy(percent_decode(input)));
    if (!ascii_domain) return ascii_domain;
    if (std::any_of(ascii_domain->begin(), ascii_domain->end(), is_forbidden_domain_code_point)) {
        return make_error("domain has a forbidden code point");
    }
    // The IPv4 test sees the lower-cased ASCII result, so forms such as "0X1" are caught too, and
    // a failed IPv4 parse fails the host rather than leaving it as a domain.
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return ascii_domain;
}

}  // namespace platform
