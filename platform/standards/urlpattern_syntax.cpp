/*
 * Parses URL pattern strings into parts and turns those parts back into an anchored regular
 * expression or a pattern string. parse_pattern_string runs the Tokenizer in strict mode and feeds
 * its tokens to PatternParser. The parser builds fixed-text, regexp, segment-wildcard and
 * full-wildcard parts, and it encodes literal text through the caller's callback.
 * generate_regular_expression and generate_pattern_string read those parts back with the same
 * Options, which supply the segment delimiter and the prefix character. The tokenizer checks for
 * well-formed UTF-8 before it reads a single token.
 */
#include "platform/standards/urlpattern_syntax.hpp"

#include <unicode/uchar.h>

#include <optional>
#include <utility>

#include "platform/standards/ascii.hpp"

namespace platform::urlpattern {
namespace {

// Decodes the UTF-8 sequence at `at` into `out`; returns its length, or 0
// when the bytes there are not well-formed UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t at, char32_t& out) {
    // Casting to unsigned char makes bytes of 0x80 and above compare as large values even where
    // char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    struct Form {
        unsigned char mask, marker, payload;
        std::size_t length;
        char32_t min;  // smaller values would be overlong
    };
    // Each lead byte matches at most one form, because the masked patterns do not overlap. For
    // example 0xC3 & 0xE0 gives 0xC0, so it is a 2-byte form with payload 0x03. Continuation bytes
    // (0x80–0xBF) and bytes from 0xF8 up match no form and give 0.
    static constexpr Form forms[] = {{0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800},
                                     {0xF8, 0xF0, 0x07, 4, 0x10000}};
    const Form* form = nullptr;
    for (const Form& f : forms)
        if ((lead & f.mask) == f.marker) form = &f;
    if (!form) return 0;
    const std::size_t length = form->length;
    const char32_t min = form->min;
    out = lead & form->payload;
    // A sequence cut off by the end of the input returns 0 before any continuation byte is read.
    if (at + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        out = (out << 6) | (byte(at + i) & 0x3Fu);
    }
    // C0 80 decodes to 0, which is below the 2-byte minimum of 0x80, so this overlong form is
    // rejected. UTF-16 surrogates and values past U+10FFFF are rejected too.
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
    return length;
}

// Returns the byte offset of the first ill-formed sequence. Once this finds nothing, decode_utf8
// never returns 0 on the same input, so the tokenizer's positions always advance.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        char32_t ignored = 0;
        const auto length = decode_utf8(s, at, ignored);
        if (length == 0) return at;
        at += length;
    }
    return std::nullopt;
}

// ECMAScript's IdentifierStart and IdentifierPart, without escapes.
bool is_valid_name_code_point(char32_t c, bool first) {
    const auto cp = static_cast<UChar32>(c);
    // Names use ICU's ID_Start/ID_Continue properties plus '$' and '_'. ZWNJ (0x200C) and ZWJ
    // (0x200D) are allowed only after the first code point.
    if (first) return c == U'$' || c == U'_' || u_hasBinaryProperty(cp, UCHAR_ID_START);
    return c == U'$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE);
}

// Tells whether text placed right after ":name" would be read as more of the name. Empty or
// undecodable text gives false.
bool first_is_name_continuation(std::string_view text) {
    if (text.empty()) return false;
    char32_t c = 0;
    return decode_utf8(text, 0, c) != 0 && is_valid_name_code_point(c, false);
}

std::string at_position(std::size_t position) { return " at position " + std::to_string(position); }

// index_ marks the start of the current token, and next_index_ is the byte just past code_point_.
// Every branch of run() either adds a token, which moves index_ forward, or stops with an error,
// so the loop always makes progress.
class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<Token>> run() {
        // Checking the whole input up front means the decoding steps below never see a zero
        // length.
        if (const auto bad = first_invalid_utf8(input_)) return make_error("not UTF-8" + at_position(*bad));
        while (index_ < input_.size()) {
            seek_and_get_next_code_point(index_);
            if (code_point_ == U'*') {
                add_token(TokenType::Asterisk);
            } else if (code_point_ == U'+' || code_point_ == U'?') {
                add_token(TokenType::OtherModifier);
            } else if (code_point_ == U'\\') {
                if (at_last_code_point()) {
                    if (failed("a trailing \\ escapes nothing", next_index_, index_)) return *error_;
                    continue;
                }
                // The token's value is only the escaped code point, while its index stays at the
                // backslash. For "\a", index_ is 0 and escaped_index is 1, so the token is
                // EscapedChar "a" at position 0.
                const auto escaped_index = next_index_;
                get_next_code_point();
                add_token(TokenType::EscapedChar, next_index_, escaped_index);
            } else if (code_point_ == U'{') {
                add_token(TokenType::Open);
            } else if (code_point_ == U'}') {
                add_token(TokenType::Close);
            } else if (code_point_ == U':') {
                if (!read_name()) return *error_;
            } else if (code_point_ == U'(') {
                if (!read_regexp()) return *error_;
            } else {
                add_token(TokenType::Char);
            }
        }
        // The parser needs this empty End token as the last token.
        add_token(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    bool at_last_code_point() const { return next_index_ == input_.size(); }

    void get_next_code_point() { next_index_ += decode_utf8(input_, next_index_, code_point_); }

    void seek_and_get_next_code_point(std::size_t index) {
        next_index_ = index;
        get_next_code_point();
    }

    // A token records where its construct began (index_) and the chosen substring as its value.
    // Then index_ jumps to next_position, which may lie past the value.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        tokens_.push_back({type, index_, std::string(input_.substr(value_position, value_length))});
        index_ = next_position;
    }
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    // The default token covers exactly the current code point.
    void add_token(TokenType type) { add_token(type, next_index_, index_); }

    // Under the strict policy a malformed construct ends tokenizing (returns
    // true, the error kept); under the lenient one it becomes an InvalidChar.
    bool failed(const std::string& why, std::size_t next_position, std::size_t value_position) {
        if (policy_ == TokenizePolicy::Strict) {
            // The message gives index_, which is the start of the construct (':' or '('), not the
            // byte where the problem was found.
            error_ = make_error(why + at_position(index_));
            return true;
        }
        // next_position decides where lenient tokenizing resumes. Callers pass the byte after ':'
        // or '(', so only that one character becomes InvalidChar.
        add_token(TokenType::InvalidChar, next_position, value_position);
        return false;
    }

    // ":name". Returns false when tokenizing has failed.
    bool read_name() {
        const auto name_start = next_index_;
        auto name_position = name_start;
        while (name_position < input_.size()) {
            seek_and_get_next_code_point(name_position);
            // The first code point that cannot belong to a name ends the loop. name_position stays
            // at that code point, so it is left unconsumed.
            if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
            name_position = next_index_;
        }
        // For ":1", '1' is not ID_Start, so name_position is still name_start and the group name
        // counts as missing.
        if (name_position <= name_start) return !failed("missing or invalid group name", name_start, index_);
        // For ":id/", the name runs from 1 to 3, so the token is Name "id" and tokenizing resumes
        // at '/'.
        add_token(TokenType::Name, name_position, name_start);
        return true;
    }

    // "(regexp)". Nested groups must be non-capturing ("(?"), so that each
    // regexp part owns exactly one capturing group. Returns false when
    // tokenizing has failed.
    bool read_regexp() {
        // depth starts at 1 for the '(' already read and rises with each nested '('.
        std::size_t depth = 1;
        const auto regexp_start = next_index_;
        auto regexp_position = regexp_start;
        const auto problem = [&](const char* why) { return !failed(why, regexp_start, index_); };
        while (regexp_position < input_.size()) {
            seek_and_get_next_code_point(regexp_position);
            if (code_point_ > 0x7F) return problem("non-ASCII character in a regexp group");
            if (regexp_position == regexp_start && code_point_ == U'?')
                return problem("a regexp group may not start with '?'");
            // An escape pair is skipped as a unit, so an escaped ')' cannot close the group. The
            // backslash stays in the token's value, because the value is sliced from the input.
            if (code_point_ == U'\\') {
                if (at_last_code_point()) return problem("a trailing \\ in a regexp group escapes nothing");
                get_next_code_point();
                if (code_point_ > 0x7F) return problem("non-ASCII character in a regexp group");
                regexp_position = next_index_;
                continue;
            }
            if (code_point_ == U')') {
                if (--depth == 0) {
                    regexp_position = next_index_;
                    break;
                }
            } else if (code_point_ == U'(') {
                ++depth;
                if (at_last_code_point()) return problem("unterminated regexp group");
                // This peeks at the code point after '(' and then rewinds, so the '?' is read
                // again on the next pass as an ordinary character. "(a(?:b))" is accepted, while
                // "(a(b))" is rejected.
                const auto temporary_position = next_index_;
                get_next_code_point();
                if (code_point_ != U'?') return problem("a capturing group inside a regexp group");
                next_index_ = temporary_position;
            }
            regexp_position = next_index_;
        }
        // The loop can also end by running out of input, and then depth is still above zero.
        if (depth != 0) return problem("unterminated regexp group");
        // The -1 drops the closing ')'. For "(ab)", regexp_start is 1 and regexp_position ends at
        // 4, so the length is 2 and the value is "ab".
        const auto regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) return problem("empty regexp group");
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
        return true;
    }

    std::string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_index_ = 0;
    char32_t code_point_ = 0;
    std::optional<Error> error_;
};

// Names for error messages. consume_required depends on the quoted kinds starting with a quote
// character.
const char* describe(TokenType type) {
    switch (type) {
        case TokenType::Open: return "'{'";
        case TokenType::Close: return "'}'";
        case TokenType::Regexp: return "regexp group";
        case TokenType::Name: return "named group";
        case TokenType::Char: return "character";
        case TokenType::EscapedChar: return "escaped character";
        case TokenType::OtherModifier: return "modifier";
        case TokenType::Asterisk: return "'*'";
        case TokenType::End: return "end of pattern";
        case TokenType::InvalidChar: return "invalid character";
    }
    return "token";
}

constexpr std::string_view full_wildcard_regexp = ".*";

// With pathname options this is "[^\/]+?", because escape_regexp_string escapes '/'. It is a lazy
// run of at least one byte that is not the delimiter.
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

const char* modifier_text(Modifier modifier) {
    switch (modifier) {
        case Modifier::ZeroOrMore: return "*";
        case Modifier::Optional: return "?";
        case Modifier::OneOrMore: return "+";
        case Modifier::None: break;
    }
    return "";
}

// Consumes tokens from left to right. Literal text collects in pending_fixed_value_ until a
// non-fixed part or the End token flushes it as a single FixedText part. Unnamed groups get
// numbered names counting up from "0".
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, const EncodingCallback& encode)
        : tokens_(std::move(tokens)), options_(options), encode_(encode),
          segment_wildcard_(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            // <prefix char><name><regexp><modifier>, each possibly absent.
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? char_token->value : std::string();
                // Only a character equal to options_.prefix becomes the part's prefix. With
                // pathname options, "/:id" gives prefix "/", while "-:id" moves '-' into the
                // pending fixed text.
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_fixed_value_ += prefix;
                    prefix.clear();
                }
                // Flushing before add_part keeps the preceding literal text ahead of the new part.
                if (auto flushed = flush_pending_fixed_value(); !flushed) return Error{flushed.error()};
                const Token* modifier = try_consume_modifier();
                if (auto added = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !added)
                    return Error{added.error()};
                continue;
            }
            // A Char that did not turn out to be a prefix is kept as literal text.
            const Token* fixed_token = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed_token) {
                pending_fixed_value_ += fixed_token->value;
                continue;
            }
            // {<prefix text><name><regexp><suffix text>}<modifier>
            if (try_consume(TokenType::Open)) {
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                if (auto closed = consume_required(TokenType::Close); !closed) return Error{closed.error()};
                const Token* modifier = try_consume_modifier();
                if (auto added = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !added)
                    return Error{added.error()};
                continue;
            }
            // Any token left here other than End is an error, for example a lone '}' or a modifier
            // with nothing before it. Consuming End sets index_ to the size, which ends the loop.
            if (auto flushed = flush_pending_fixed_value(); !flushed) return Error{flushed.error()};
            if (auto ended = consume_required(TokenType::End); !ended) return Error{ended.error()};
        }
        return std::move(parts_);
    }

private:
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }

    const Token* try_consume_modifier() {
        if (const Token* token = try_consume(TokenType::OtherModifier)) return token;
        return try_consume(TokenType::Asterisk);
    }

    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        // '*' counts as a full wildcard only when there is no name. After ":name" it is left for
        // try_consume_modifier, so ":name*" is a repeated name.
        if (!name_token && !token) token = try_consume(TokenType::Asterisk);
        return token;
    }

    Status consume_required(TokenType type) {
        if (try_consume(type)) return {};
        // Indexing here relies on the End token being last and still unconsumed whenever this is
        // reached.
        const Token& found = tokens_[index_];
        std::string why = type == TokenType::Close ? "unbalanced '{': expected '}' but found "
                                                   : std::string("unexpected ");
        const std::string what = describe(found.type);
        why += what;
        // Quoted kinds ("'}'") already show their text.
        if (found.type != TokenType::End && what.front() != '\'') why += " '" + found.value + "'";
        return make_error(why + at_position(found.index));
    }

    // Escaped characters add their value without the backslash, because the tokenizer already
    // dropped it.
    std::string consume_text() {
        std::string result;
        for (;;) {
            const Token* token = try_consume(TokenType::Char);
            if (!token) token = try_consume(TokenType::EscapedChar);
            if (!token) return result;
            result += token->value;
        }
    }

    Result<std::string> encode(std::string_view text) const {
        // An empty string is returned without calling the callback.
        if (text.empty()) return std::string();
        return encode_(text);
    }

    Status flush_pending_fixed_value() {
        // The buffer is cleared only after encoding succeeds.
        if (pending_fixed_value_.empty()) return {};
        auto encoded = encode(pending_fixed_value_);
        if (!encoded) return Error{encoded.error()};
        pending_fixed_value_.clear();
        parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {}});
        return {};
    }

    bool is_duplicate_name(const std::string& name) const {
        // Names from Name tokens never start with a digit, so they cannot collide with generated
        // numeric names. FixedText parts have empty names, and a group name is never empty, so
        // those never match.
        for (const auto& part : parts_)
            if (part.name == name) return true;
        return false;
    }

    Status add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                    const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = Modifier::Optional;
            else if (modifier_token->value == "*") modifier = Modifier::ZeroOrMore;
            else if (modifier_token->value == "+") modifier = Modifier::OneOrMore;
        }
        // "{abc}" without a modifier joins the surrounding literal text and does not split it.
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
            // A plain "{text}" group is just more fixed text.
            pending_fixed_value_ += prefix;
            return {};
        }
        if (auto flushed = flush_pending_fixed_value(); !flushed) return flushed;
        if (!name_token && !regexp_or_wildcard) {
            // "{text}?": fixed text with a modifier stands as its own part.
            if (prefix.empty()) return {};
            auto encoded = encode(prefix);
            if (!encoded) return Error{encoded.error()};
            parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
            return {};
        }

        std::string regexp_value;
        // A bare name gets the segment wildcard, and '*' gets the full wildcard.
        if (!regexp_or_wildcard) regexp_value = segment_wildcard_;
        else if (regexp_or_wildcard->type == TokenType::Asterisk) regexp_value = full_wildcard_regexp;
        else regexp_value = regexp_or_wildcard->value;

        // An explicit regexp equal to a wildcard's is that wildcard.
        PartType type = PartType::Regexp;
        // With pathname options, ":id([^\/]+?)" becomes a SegmentWildcard part with an empty
        // value, so generate_pattern_string writes it back as ":id".
        if (regexp_value == segment_wildcard_) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }

        std::string name;
        if (name_token) name = name_token->value;
        else name = std::to_string(next_numeric_name_++);
        if (is_duplicate_name(name)) return make_error("duplicate group name \"" + name + "\"");

        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix) return Error{encoded_prefix.error()};
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix) return Error{encoded_suffix.error()};
        parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                          std::move(*encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    const Options& options_;
    const EncodingCallback& encode_;
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    std::string pending_fixed_value_;
    std::size_t index_ = 0;
    unsigned next_numeric_name_ = 0;
};


}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

Options default_options() { return {"", ""}; }
Options hostname_options() { return {".", ""}; }
// Both fields are "/". A '/' before a group becomes its prefix, and segment wildcards stop at '/'.
Options pathname_options() { return {"/", "/"}; }

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode) {
    // Patterns are always tokenized strictly, so any malformed construct fails the whole parse.
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens) return Error{tokens.error()};
    return PatternParser(std::move(*tokens), options, encode).run();
}

std::string generate_regular_expression(const std::vector<Part>& parts, const Options& options) {
    // Every non-fixed part adds exactly one capturing group, so capture k belongs to the k-th
    // non-fixed part. Fixed text uses only non-capturing groups.
    std::string result = "^";
    for (const auto& part : parts) {
        const char* modifier = modifier_text(part.modifier);
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) result += escape_regexp_string(part.value);
            else result += "(?:" + escape_regexp_string(part.value) + ")" + modifier;
            continue;
        }
        std::string regexp_value = part.value;
        if (part.type == PartType::SegmentWildcard) regexp_value = segment_wildcard_regexp(options);
        else if (part.type == PartType::FullWildcard) regexp_value = full_wildcard_regexp;
        const bool repeats = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;

        if (part.prefix.empty() && part.suffix.empty()) {
            if (!repeats) result += "(" + regexp_value + ")" + modifier;
            else result += "((?:" + regexp_value + ")" + modifier + ")";
            continue;
        }
        const auto prefix = escape_regexp_string(part.prefix);
        const auto suffix = escape_regexp_string(part.suffix);
        if (!repeats) {
            result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + modifier;
            continue;
        }
        // The prefix before the first repetition and the suffix after the last
        // belong to the part; between repetitions both appear.
        result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value +
                  "))*)" + suffix + ")";
        // With pathname options, "/:id*" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))?". OneOrMore
        // adds nothing here, because the inner pattern already requires one repetition.
        if (part.modifier == Modifier::ZeroOrMore) result += "?";
    }
    return result + "$";
}

// Writes parts back as pattern text. Braces are added only where the text would otherwise parse
// into different parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        const char* modifier = modifier_text(part.modifier);

        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) result += escape_pattern_string(part.value);
            else result += "{" + escape_pattern_string(part.value) + "}" + modifier;
            continue;
        }
        // Generated numeric names start with a digit, so they are treated as unnamed and left out
        // of the text.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name.front());
        // A suffix, or a prefix other than options.prefix, can only be written inside braces.
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // For ":a" followed by fixed "b", the output is "{:a}b", because ":ab" would read as one
        // name. When the next part is unnamed, "(x)" written straight after ":a" would become a's
        // regexp, so braces are needed there too.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            // ":name" followed by text that could continue the name needs braces.
            if (next->type == PartType::FixedText) needs_grouping = first_is_name_continuation(next->value);
            else needs_grouping = !next->name.empty() && is_ascii_digit(next->name.front());
        }
        // Fixed text ending in the prefix, such as "/", followed by a part with no prefix would
        // re-parse with that "/" as the part's prefix. "/{:id}" prevents this.
        if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
            !options.prefix.empty() && previous->value.ends_with(options.prefix)) {
            needs_grouping = true;
        }

        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // A bare "*" placed right after a part that has no modifier would be read as that
            // part's modifier. So ":a" followed by an unnamed full wildcard is written as
            // ":a(.*)".
            if (!custom_name && (!previous || previous->type == PartType::FixedText ||
                                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(full_wildcard_regexp) + ")";
            }
        }
        // Letters are not escaped by escape_pattern_string, so a suffix that could continue the
        // name gets an explicit backslash. Suffix "x" produces "{:a\x}".
        if (part.type == PartType::SegmentWildcard && custom_name && first_is_name_continuation(part.suffix))
            result += "\\";
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier;
    }
    return result;
}

namespace {

// Escapes byte by byte. Every special character is ASCII, so bytes of multi-byte UTF-8 sequences
// never match and pass through unchanged.
std::string escape_each(std::string_view input, std::string_view special) {
    std::string result;
    for (const char c : input) {
        if (special.find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

}  // namespace

std::string escape_regexp_string(std::string_view input) { return escape_each(input, ".+*?^${}()[]|/\\"); }

std::string escape_pattern_string(std::string_view input) { return escape_each(input, "+*?:{}()\\"); }

}  // namespace platform::urlpattern
