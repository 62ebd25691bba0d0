#pragma once
// Canonicalisation of the fixed text in each URL pattern component, so that
// fixed text compares equal to what the URL parser makes of an address (a
// host in lower case and ASCII, a path with dot segments resolved, escapes
// where the URL parser puts them). Internal to platform/.
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::urlpattern {

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// Whether a hostname pattern is written as an IPv6 address ("[", "{[" or "\[").
bool hostname_pattern_is_ipv6(std::string_view pattern);

}  // namespace platform::urlpattern
