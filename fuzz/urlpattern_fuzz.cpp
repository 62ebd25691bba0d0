// Fuzzes URL patterns. The input is a pattern, optionally followed by a
// newline and an address to test against it. Properties: nothing crashes or
// hangs; a refused pattern says why; a compiled pattern keeps its text; and
// the normalised component patterns compile again to the same normal form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/standards/urlpattern.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

platform::UrlPatternInit normalised_components(const platform::UrlPattern& pattern) {
    return {pattern.protocol(), pattern.username(), pattern.password(), pattern.hostname(),
            pattern.port(),     pattern.pathname(), pattern.search(),   pattern.hash()};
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
    // The known exceptions are in the hostname, as in the Standard: its pieces
    // are canonicalised one by one, so a numeric piece becomes an IPv4 address
    // ("h{3}" normalises to "h0.0.0.3"), and "\[" normalises to "[", which
    // reads as an unclosed IPv6 address.
    if (!again && again.error().starts_with("hostname pattern")) return 0;
    require(again.has_value());
    require(normalised_components(*again) == normal);
    return 0;
}
