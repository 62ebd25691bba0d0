#pragma once
// The release feed's manifest, a JSON document of our own:
//   {"version": "1.2.3", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...tar.gz", "signature": "<.minisig text>"}}}
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::updater {

struct ReleaseManifest {
    std::string version;
    std::string package_url;
    std::string signature;  // the text of the package's .minisig file
    std::optional<std::string> notes;
};

// The manifest's key for the platform this program was built for.
std::string_view platform_key();

// Picks the entry for `platform`; an error names what is missing or malformed.
Result<ReleaseManifest> parse_release_manifest(std::string_view json, std::string_view platform);

}  // namespace platform::updater
