#pragma once
// Regexp groups of URL patterns are written in ECMAScript's syntax (Unicode
// mode) but run on PCRE2, which accepts more: recursion, atomic groups,
// possessive quantifiers, inline flags, \Q...\E, POSIX classes, lone "]".
// Where PCRE2 accepts what ECMAScript refuses, a pattern would silently mean
// something else than its author read, so such text is refused before it
// reaches PCRE2.
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Checks `pattern` against ECMAScript's regular-expression grammar in Unicode
// mode (no class-set notation). An error names what is refused and where.
// What the grammar allows but PCRE2 would read differently is refused too:
// inline modifiers "(?i:...)", and non-ASCII text (PCRE2 runs on bytes here).
Status check_ecmascript_unicode_regexp(std::string_view pattern);

}  // namespace platform
