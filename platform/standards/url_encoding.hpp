#pragma once
// Percent-encoding sets of the URL Standard, shared by the URL parser and the
// host parser. Internal to platform/: the public entry points are in url.hpp.
#include <string>
#include <string_view>

namespace platform {

enum class PercentEncodeSet {
    C0Control,     // C0 controls and every byte above '~'
    Fragment,      // C0Control + space " < > `
    Query,         // C0Control + space " # < >
    SpecialQuery,  // Query + '
    Path,          // Query + ? ^ ` { }
    Userinfo,      // Path + / : ; = @ [ \ ] |
};

// The parser works on UTF-8 bytes, so encoding a code point is encoding each of
// its bytes: every byte of a multi-byte sequence is above '~' and in every set.
bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set);
void append_percent_encoded(std::string& out, unsigned char byte, PercentEncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set);

}  // namespace platform
