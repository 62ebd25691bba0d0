#pragma once
// The URL Pattern Standard's syntax layer: the tokenizer, the pattern-string
// parser that turns one component's pattern into parts, the generation of the
// component's regular expression and of its normalised pattern string, and the
// constructor-string parser that splits a whole pattern into components.
// Internal to platform/: it knows nothing of URL parsing, which reaches it only
// through callbacks, so it can be tested on its own.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/standards/urlpattern.hpp"

namespace platform::urlpattern {

enum class TokenType {
    Open,           // "{"
    Close,          // "}"
    Regexp,         // "(...)"; the value is the text between the parentheses
    Name,           // ":name"; the value is the name without ":"
    Char,           // a code point without special meaning
    EscapedChar,    // "\x"; the value is the escaped code point
    OtherModifier,  // "?" or "+"
    Asterisk,       // "*": a wildcard or a modifier
    End,
    InvalidChar,    // only under the lenient policy
};

// Strict fails on the first malformed construct; lenient records it as an
// InvalidChar token and carries on (the constructor-string parser only looks
// for component separators and must not fail on what it does not understand).
enum class TokenizePolicy { Strict, Lenient };

struct Token {
    TokenType type = TokenType::InvalidChar;
    std::size_t index = 0;  // byte offset of the token's first code point
    std::string value;
};

// Fails on input that is not UTF-8 under either policy.
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;  // fixed text, or the regexp of a Regexp part
    Modifier modifier = Modifier::None;
    std::string name;   // group name; numbered ("0", "1", ...) when unnamed
    std::string prefix;
    std::string suffix;
};

// Delimiter: what a ":name" group stops at. Prefix: the code point that is
// taken into an optional or repeated group that it immediately precedes.
// Each is one ASCII code point or empty.
struct Options {
    std::string delimiter;
    std::string prefix;
};

Options default_options();
Options hostname_options();
Options pathname_options();

// Validates and canonicalises a piece of fixed text of one component.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode);

// The anchored ECMAScript regular expression of a part list; one capturing
// group per non-fixed part, in order.
std::string generate_regular_expression(const std::vector<Part>& parts, const Options& options);

// The normalised pattern string that parses back to the same parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

// Whether the protocol pattern text (without its ":") matches a special
// scheme; an error when it does not compile.
using ProtocolCheck = std::function<Result<bool>(std::string_view protocol_pattern)>;

// Splits a constructor string into component pattern strings. Components the
// text does not reach stay absent; see UrlPatternInit.
Result<UrlPatternInit> parse_constructor_string(std::string_view input, const ProtocolCheck& is_special);

}  // namespace platform::urlpattern
