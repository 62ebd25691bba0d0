// Fuzzes URL patterns. The input is a pattern, optionally followed by a
// newline and an address to test against it. Properties: nothing crashes or
// hangs; a refused pattern says why; a compiled pattern keeps its text; and
// the normalised component patterns compile again to the same normal form,
// except where the Standard itself does not promise it (see below).
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/standards/urlpattern.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

platform::UrlPatternInit normalised_components(const platform::UrlPattern& pattern) {
    return {pattern.protocol(), pattern.username(), pattern.password(), pattern.hostname(),
            pattern.port(),     pattern.pathname(), pattern.search(),   pattern.hash()};
}

bool is_default_port(const std::string& scheme, const std::string& port) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> defaults{
        {{"ftp", "21"}, {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}}};
    for (const auto& [s, p] : defaults)
        if (scheme == s && port == p) return true;
    return false;
}

// A default port is only dropped when the scheme and port texts are exactly
// the scheme's name and its default, so "http://h:0080" keeps "80", which
// the normal form then hands back beside "http" and which is dropped on the
// second reading. A text that already gave the exact pair must have lost its
// port on the first reading, and everything else must read back unchanged.
bool port_dropped_on_second_reading(std::string_view text, const platform::UrlPatternInit& normal,
                                    const platform::UrlPattern& again) {
    if (!is_default_port(*normal.protocol, *normal.port) || !again.port().empty()) return false;
    const auto given = platform::UrlPattern::split(text);
    require(given.has_value());
    std::string scheme = given->protocol.value_or("");
    if (scheme.ends_with(':')) scheme.pop_back();
    if (is_default_port(scheme, given->port.value_or(""))) return false;
    auto expected = normal;
    expected.port = "";
    return normalised_components(again) == expected;
}

// Where the refused modifier stands in `path`, when `error` says that reading
// it back found a "+" or "?" right after a "*"; npos otherwise.
std::size_t modifier_after_wildcard(const std::string& path, const std::string& error) {
    const std::string expected = "pathname pattern \"" + path + "\": unexpected modifier '";
    const std::string_view marker = " at position ";
    const auto at = error.rfind(marker);
    if (!error.starts_with(expected) || at == std::string::npos) return std::string::npos;
    std::size_t position = 0;
    const char* digits = error.data() + at + marker.size();
    const char* end = error.data() + error.size();
    if (auto [stop, failure] = std::from_chars(digits, end, position); failure != std::errc() || stop != end)
        return std::string::npos;
    if (position < 1 || position >= path.size() || path[position - 1] != '*') return std::string::npos;
    if (path[position] != '+' && path[position] != '?') return std::string::npos;
    return position;
}

// Fixed text between a group and a wildcard can normalise to nothing
// ("*a/..*+": the dot segment takes "a" away), which leaves an empty fixed
// part between them. Written out, the wildcard follows the group directly,
// and its "*" then reads back as the group's modifier ("**", "{*}*", "(x)*",
// ":name*"), so the wildcard's own modifier is one modifier too many: "/**+"
// does not compile. Accepted only when each refused modifier follows a "*"
// and the pathname compiles once those "*" are spelled "(.*)", the other way
// to write a wildcard, which no group can take as its modifier.
bool wildcard_read_as_modifier(const platform::UrlPatternInit& separated, std::string_view text,
                               std::string error) {
    auto apart = separated;
    // Each round spells one such wildcard "(.*)"; a pathname may hold several.
    for (std::size_t round = 0; round <= separated.pathname->size(); ++round) {
        const std::string& path = *apart.pathname;
        const auto position = modifier_after_wildcard(path, error);
        if (position == std::string::npos) return false;
        apart.pathname = path.substr(0, position - 1) + "(.*)" + path.substr(position);
        const auto again = platform::UrlPattern::from_components(apart, std::string(text));
        if (again) return true;
        error = again.error();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view text = input.substr(0, newline);
    const std::string_view address = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const auto pattern = platform::UrlPattern::parse(text);
    if (!pattern) {
        require(!pattern.error().empty());
        return 0;
    }
    require(pattern->source() == text);
    if (!address.empty()) static_cast<void>(pattern->test(address));

    // from_components drops one leading "?" / "#" and trailing ":", which a
    // normalised component may itself begin or end with; add one to drop.
    const auto normal = normalised_components(*pattern);
    auto separated = normal;
    separated.protocol = *normal.protocol + ":";
    separated.search = "?" + *normal.search;
    separated.hash = "#" + *normal.hash;
    const auto again = platform::UrlPattern::from_components(separated, std::string(text));
    // The known exceptions, all as in the Standard. In the hostname, pieces
    // are canonicalised one by one, so a numeric piece becomes an IPv4 address
    // ("h{3}" normalises to "h0.0.0.3"), and "\[" normalises to "[", which
    // reads as an unclosed IPv6 address. The other two are above.
    if (!again && again.error().starts_with("hostname pattern")) return 0;
    if (!again && wildcard_read_as_modifier(separated, text, again.error())) return 0;
    require(again.has_value());
    if (port_dropped_on_second_reading(text, normal, *again)) return 0;
    require(normalised_components(*again) == normal);
    return 0;
}
