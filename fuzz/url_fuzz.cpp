// Fuzzes the URL parser with the properties the Standard promises: parsing
// never crashes, and a parsed URL's serialisation parses back to itself, alone
// or resolved against a base. The byte helpers must yield valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/standards/url.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void check_round_trip(const platform::Url& url) {
    const auto again = platform::Url::parse(url.href());
    require(again.has_value());
    require(again->href() == url.href());
    require(again->origin() == url.origin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto url = platform::Url::parse(input)) check_round_trip(*url);

    static const auto base = platform::Url::parse("https://user@example.com:8443/a/b/c?q#f");
    static const auto file_base = platform::Url::parse("file:///C:/dir/file");
    for (const auto* resolved_against : {&*base, &*file_base}) {
        if (const auto url = platform::Url::parse(input, resolved_against)) check_round_trip(*url);
    }

    const std::string lossy = platform::utf8_lossy(input);
    require(platform::utf8_lossy(lossy) == lossy);
    for (const auto& [name, value] : platform::parse_form_urlencoded(input)) {
        require(platform::utf8_lossy(name) == name && platform::utf8_lossy(value) == value);
    }
    return 0;
}
