#pragma once
// The URL Standard's host parser. Internal to platform/.
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Parses the host text of an authority and returns its serialisation: a domain
// in ASCII, a dotted IPv4 address, a bracketed IPv6 address, or (is_opaque, for
// schemes that are not special) a percent-encoded opaque host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace platform
