#include "platform/standards/urlpattern_canon.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/standards/ascii.hpp"
#include "platform/standards/url.hpp"
#include "platform/standards/url_encoding.hpp"
#include "platform/standards/url_host.hpp"

namespace platform::urlpattern {
namespace {

Error invalid(std::string_view what, std::string_view value, std::string_view why = {}) {
    std::string message = "invalid " + std::string(what) + " \"" + std::string(value) + "\"";
    if (!why.empty()) message += ": " + std::string(why);
    return make_error(std::move(message));
}

std::string percent_encoded(std::string_view value, PercentEncodeSet set) {
    std::string out;
    append_percent_encoded(out, value, set);
    return out;
}

}  // namespace

// What the URL parser accepts as a scheme, in lower case. Checked here
// rather than by parsing "<value>://dummy.invalid/", which would quietly drop
// spaces, tabs and control characters around and inside the text.
Result<std::string> canonicalize_protocol(std::string_view value) {
    std::string scheme;
    for (const char c : value) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && !(other && !scheme.empty())) return invalid("protocol", value);
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
    return percent_encoded(value, PercentEncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
    return percent_encoded(value, PercentEncodeSet::Userinfo);
}

// As the host of a special URL. Text that would end a host in an address
// ("/", "?", "#", ":", "@", ...) is refused by the host parser rather than
// cut off, so fixed hostname text never silently loses a tail.
Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    auto host = parse_host(value, /*is_opaque=*/false);
    if (!host) return invalid("hostname", value, host.error());
    return std::move(*host);
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (const char c : value) {
        if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

// Digits only, at most 65535, without leading zeros. The URL parser's port
// state would stop at the first other character and keep what came before,
// which would turn "80x" into "80"; a pattern is refused instead.
Result<std::string> canonicalize_port(std::string_view value) {
    if (value.empty()) return std::string();
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return invalid("port", value, "not a number");
    std::uint32_t port = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (error != std::errc() || end != value.data() + value.size() || port > 65535)
        return invalid("port", value, "out of range");
    return std::to_string(port);
}

// A piece of a special URL's path. The URL parser resolves dot segments and
// escapes what the path escapes; "?" and "#" belong to the piece (they are
// escaped here first, as the path state would when only a path is parsed),
// and so do leading and trailing spaces, which a whole-address parse trims.
Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    // Without a leading slash the parser would add one; "/-" stands in for it
    // (the "-" keeps a leading "." from being read as a dot segment) and is
    // removed afterwards.
    std::string address = leading_slash ? "https://dummy.invalid" : "https://dummy.invalid/-";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || c == '?' || c == '#') append_percent_encoded(address, byte, PercentEncodeSet::Path);
        else address += c;
    }
    auto url = Url::parse(address);
    if (!url) return invalid("pathname", value, url.error());
    std::string path = url->path();
    if (!leading_slash) path.erase(0, 2);
    return path;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    return percent_encoded(value, PercentEncodeSet::C0Control);
}

// The pattern's scheme is not known piece by piece; like the Standard, the
// search is escaped as a special URL's query.
Result<std::string> canonicalize_search(std::string_view value) {
    return percent_encoded(value, PercentEncodeSet::SpecialQuery);
}

Result<std::string> canonicalize_hash(std::string_view value) {
    return percent_encoded(value, PercentEncodeSet::Fragment);
}

bool hostname_pattern_is_ipv6(std::string_view pattern) {
    if (pattern.size() < 2) return false;
    return pattern[0] == '[' || ((pattern[0] == '{' || pattern[0] == '\\') && pattern[1] == '[');
}

}  // namespace platform::urlpattern
