/*
 * Validates a pattern by recursive descent over ECMAScript's Unicode-mode regexp grammar, building
 * nothing from it. A Checker walks the text once with a single cursor, and each grammar rule
 * either moves the cursor past what it accepts or returns an Error from refuse() at the cursor's
 * offset. disjunction, alternative and term nest as the grammar does, and group() recurses back
 * into disjunction() under a depth bound. Escapes yield a code point where one is fixed, so that
 * class ranges can be ordered. Property names are looked up in the two tables, while script names
 * are checked only for shape, and MORVANE_TRY carries the first refusal straight out of check().
 */
#include "platform/standards/ecmascript_regexp.hpp"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/standards/ascii.hpp"

namespace platform {
namespace {

// General_Category values and aliases that ECMAScript accepts in \p{...}.
constexpr std::string_view general_categories[] = {
    "C",  "Other", "Cc", "Control", "cntrl", "Cf", "Format", "Cn", "Unassigned", "Co", "Private_Use", "Cs",
    "Surrogate", "L", "Letter", "LC", "Cased_Letter", "Ll", "Lowercase_Letter", "Lm", "Modifier_Letter", "Lo",
    "Other_Letter", "Lt", "Titlecase_Letter", "Lu", "Uppercase_Letter", "M", "Mark", "Combining_Mark", "Mc",
    "Spacing_Mark", "Me", "Enclosing_Mark", "Mn", "Nonspacing_Mark", "N", "Number", "Nd", "Decimal_Number",
    "digit", "Nl", "Letter_Number", "No", "Other_Number", "P", "Punctuation", "punct", "Pc",
    "Connector_Punctuation", "Pd", "Dash_Punctuation", "Pe", "Close_Punctuation", "Pf", "Final_Punctuation", "Pi",
    "Initial_Punctuation", "Po", "Other_Punctuation", "Ps", "Open_Punctuation", "S", "Symbol", "Sc",
    "Currency_Symbol", "Sk", "Modifier_Symbol", "Sm", "Math_Symbol", "So", "Other_Symbol", "Z", "Separator", "Zl",
    "Line_Separator", "Zp", "Paragraph_Separator", "Zs", "Space_Separator"};

// Binary properties and their aliases that ECMAScript accepts in \p{...}.
constexpr std::string_view binary_properties[] = {
    "ASCII", "ASCII_Hex_Digit", "AHex", "Alphabetic", "Alpha", "Any", "Assigned", "Bidi_Control", "Bidi_C",
    "Bidi_Mirrored", "Bidi_M", "Case_Ignorable", "CI", "Cased", "Changes_When_Casefolded", "CWCF",
    "Changes_When_Casemapped", "CWCM", "Changes_When_Lowercased", "CWL", "Changes_When_NFKC_Casefolded", "CWKCF",
    "Changes_When_Titlecased", "CWT", "Changes_When_Uppercased", "CWU", "Dash", "Default_Ignorable_Code_Point", "DI",
    "Deprecated", "Dep", "Diacritic", "Dia", "Emoji", "Emoji_Component", "EComp", "Emoji_Modifier", "EMod",
    "Emoji_Modifier_Base", "EBase", "Emoji_Presentation", "EPres", "Extended_Pictographic", "ExtPict", "Extender",
    "Ext", "Grapheme_Base", "Gr_Base", "Grapheme_Extend", "Gr_Ext", "Hex_Digit", "Hex", "IDS_Binary_Operator",
    "IDSB", "IDS_Trinary_Operator", "IDST", "ID_Continue", "IDC", "ID_Start", "IDS", "Ideographic", "Ideo",
    "Join_Control", "Join_C", "Logical_Order_Exception", "LOE", "Lowercase", "Lower", "Math",
    "Noncharacter_Code_Point", "NChar", "Pattern_Syntax", "Pat_Syn", "Pattern_White_Space", "Pat_WS",
    "Quotation_Mark", "QMark", "Radical", "Regional_Indicator", "RI", "Sentence_Terminal", "STerm", "Soft_Dotted",
    "SD", "Terminal_Punctuation", "Term", "Unified_Ideograph", "UIdeo", "Uppercase", "Upper", "Variation_Selector",
    "VS", "White_Space", "space", "XID_Continue", "XIDC", "XID_Start", "XIDS"};

// A linear, exact search, so every accepted spelling and alias must appear in the table as
// written.
template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Serves both a bare name such as \p{Lu} and the value after gc= or General_Category=.
bool is_general_category(std::string_view name) { return listed(general_categories, name); }

// Script names are left to PCRE2 to know; their shape is checked here so
// PCRE2's loose matching ("latin", "Lat in") cannot accept what ECMAScript
// would not: capitalised words joined by "_", as in "Old_Italic".
bool is_script_name_shape(std::string_view name) {
    // word_start is true at the start and after each '_': "Old_Italic" passes, "old" fails on its
    // lowercase start, "Old__Italic" fails on the second '_', and "Old_" ends with word_start
    // still set, so the final check refuses it, as it does an empty name.
    bool word_start = true;
    for (char c : name) {
        if (c == '_') {
            if (word_start) return false;
            word_start = true;
        } else if (word_start) {
            if (c < 'A' || c > 'Z') return false;
            word_start = false;
        } else if (!is_ascii_alpha(c)) {
            return false;
        }
    }
    return !name.empty() && !word_start;
}

// These are the characters an identity escape may name in Unicode mode; class_escape also allows
// '/', and '-' inside a class.
bool is_syntax_character(char c) { return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos; }

// ASCII only: "<a1>" passes and "<1a>" is refused.
bool is_group_name_start(char c) { return is_ascii_alpha(c) || c == '_'; }
bool is_group_name_part(char c) { return is_group_name_start(c) || is_ascii_digit(c); }

// text_ is only viewed, so the pattern must outlive the Checker; at_ is the one cursor every rule
// moves, and depth_ counts the groups now open.
class Checker {
public:
    explicit Checker(std::string_view pattern) : text_(pattern) {}

    // alternative() halts at ')', so a ')' with no group open surfaces here as leftover text.
    Status check() {
        MORVANE_TRY(disjunction());
        if (!at_end()) return refuse(peek() == ')' ? "unbalanced \")\"" : "unexpected character");
        return {};
    }

private:
    bool at_end() const { return at_ >= text_.size(); }
    // Past the end it yields '\0', which none of the rules look for, so lookahead needs no bounds
    // check.
    char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool take(char c) {
        if (at_end() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // The second substr clips to what remains, so a prefix longer than the rest compares unequal
    // and the cursor stays put.
    bool take(std::string_view prefix) {
        if (text_.substr(at_).substr(0, prefix.size()) != prefix) return false;
        at_ += prefix.size();
        return true;
    }

    // The offset is the cursor at the moment of refusal: for "a{2,1}" the quantifier has read
    // "{2,1" when it refuses, so the offset is 5.
    Error refuse(std::string_view what) const {
        return make_error("invalid regular expression \"" + std::string(text_) + "\" at offset " +
                          std::to_string(at_) + ": " + std::string(what) +
                          " (regexp groups are ECMAScript syntax in Unicode mode)");
    }

    // alternative() accepts zero terms, so an empty side of '|' passes, as in "a|" or "|".
    Status disjunction() {
        MORVANE_TRY(alternative());
        while (take('|')) MORVANE_TRY(alternative());
        return {};
    }

    Status alternative() {
        while (!at_end() && peek() != '|' && peek() != ')') MORVANE_TRY(term());
        return {};
    }

    // Anchors and \b or \B are assertions and take no quantifier, and group() reports the same for
    // lookarounds; every other atom goes on to quantifier(), which also accepts none. The last
    // branch takes any other ASCII character, '.' included, as one atom.
    Status term() {
        const char c = peek();
        bool quantifiable = true;
        if (c == '^' || c == '$') {
            ++at_;
            quantifiable = false;
        } else if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            at_ += 2;
            quantifiable = false;
        } else if (c == '\\') {
            ++at_;
            MORVANE_TRY(atom_escape());
        } else if (c == '(') {
            quantifiable = MORVANE_TRY(group());
        } else if (c == '[') {
            MORVANE_TRY(character_class());
        } else if (c == '*' || c == '+' || c == '?' || c == '{') {
            return refuse("nothing to repeat");
        } else if (c == ']' || c == '}') {
            return refuse(std::string("a lone \"") + c + "\"");
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            return refuse("non-ASCII text (write it percent-encoded)");
        } else {
            ++at_;
        }
        if (!quantifiable) {
            if (is_quantifier_start()) return refuse("an assertion cannot be repeated");
            return {};
        }
        return quantifier();
    }

    bool is_quantifier_start() const { return peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{'; }

    // "{3}" leaves low and high both 3, "{3,}" leaves high empty for no upper bound, and "{3,1}"
    // is refused. One '?' after any quantifier makes it lazy; a further quantifier, as in "a**" or
    // the possessive "a*+", is refused.
    Status quantifier() {
        if (take('{')) {
            const std::optional<std::uint64_t> low = number();
            if (!low) return refuse("an incomplete \"{\" quantifier");
            std::optional<std::uint64_t> high = low;
            // If a ',' is followed by something other than digits, as in "{3,x}", high stays empty
            // and the take('}') below refuses it.
            if (take(',')) high = at_end() || peek() == '}' ? std::nullopt : number();
            if (high && *high < *low) return refuse("numbers out of order in a \"{}\" quantifier");
            if (!take('}')) return refuse("an incomplete \"{\" quantifier");
        } else if (!take('*') && !take('+') && !take('?')) {
            return {};
        }
        take('?');  // lazy
        if (is_quantifier_start()) return refuse("a quantifier on a quantifier");
        return {};
    }

    // Clamps at UINT32_MAX while reading, so a long run of digits cannot overflow 64 bits:
    // "99999999999" yields 4294967295.
    std::optional<std::uint64_t> number() {
        if (!is_ascii_digit(peek())) return std::nullopt;
        std::uint64_t value = 0;
        while (is_ascii_digit(peek())) {
            value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(peek() - '0'), UINT32_MAX);
            ++at_;
        }
        return value;
    }

    // Returns whether the group may take a quantifier: lookarounds may not.
    Result<bool> group() {
        // The grammar recurses per group; a bound keeps a hostile pattern off
        // the end of the stack. PCRE2 refuses deeper nesting by default too.
        if (++depth_ > max_group_depth) return refuse("groups nested too deeply");
        // The cursor is on '('. A refusal ends the whole check, so depth_ is lowered only on the
        // path that takes the ')'.
        ++at_;  // "("
        bool quantifiable = true;
        // Lookbehinds are tried before "?<", so "(?<=" and "(?<!" are not read as named groups
        // whose names start with '=' or '!'.
        if (take("?=") || take("?!") || take("?<=") || take("?<!")) {
            quantifiable = false;
        } else if (take("?<")) {
            MORVANE_TRY(group_name());
        } else if (peek() == '?' && !take("?:")) {
            return refuse("a \"(?" + std::string(text_.substr(at_ + 1, 1)) + "\" group");
        }
        MORVANE_TRY(disjunction());
        if (!take(')')) return refuse("an unterminated group");
        --depth_;
        return quantifiable;
    }

    // After "<": a name, then ">".
    Status group_name() {
        // Only the shape is checked; names are not recorded here.
        if (!is_group_name_start(peek())) return refuse("a group name that is not an identifier");
        while (is_group_name_part(peek())) ++at_;
        if (!take('>')) return refuse("a group name that is not an identifier");
        return {};
    }

    // After "\" outside a class.
    Status atom_escape() {
        // \0 stays out of this branch, so class_escape reads it as NUL; \1 to \9 start a decimal
        // back reference of any length, such as "\12".
        const char c = peek();
        if (is_ascii_digit(c) && c != '0') {
            while (is_ascii_digit(peek())) ++at_;  // a back reference; PCRE2 checks that it exists
            return {};
        }
        // Unicode mode requires <name> after \k.
        if (c == 'k') {
            ++at_;
            if (!take('<')) return refuse("\"\\k\" without a group name");
            return group_name();
        }
        // Outside a class only validity matters, not the code point.
        MORVANE_TRY(class_escape(false));
        return {};
    }

    // After "\": a character escape or a class escape. The character's code
    // point, or none for a class escape (\d, \p{L}, ...).
    Result<std::optional<std::uint32_t>> class_escape(bool in_class) {
        // The cursor moves past the escape letter first, so each case reads what follows it; the
        // final refusal steps back so the offset points at the unknown letter.
        if (at_end()) return refuse("\"\\\" at the end");
        const char c = peek();
        ++at_;
        switch (c) {
        case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
            // An empty optional marks a set rather than one character; character_class() refuses
            // it at either end of a range.
            return std::optional<std::uint32_t>{};
        case 'p': case 'P':
            MORVANE_TRY(property());
            return std::optional<std::uint32_t>{};
        case 'f': return std::optional<std::uint32_t>{0x0C};
        case 'n': return std::optional<std::uint32_t>{0x0A};
        case 'r': return std::optional<std::uint32_t>{0x0D};
        case 't': return std::optional<std::uint32_t>{0x09};
        case 'v': return std::optional<std::uint32_t>{0x0B};
        case 'c':
            if (!is_ascii_alpha(peek())) return refuse("\"\\c\" without a letter");
            // The control character is the letter's code modulo 32, so 'J' and 'j' both give 10.
            return std::optional<std::uint32_t>{static_cast<std::uint32_t>(text_[at_++] % 32)};
        case '0':
            // \0 is NUL only when no digit follows; "\01" would be a legacy octal escape, which
            // Unicode mode lacks.
            if (is_ascii_digit(peek())) return refuse("an octal escape");
            return std::optional<std::uint32_t>{0};
        case 'x': {
            const auto value = hex_digits(2);
            if (!value) return refuse("\"\\x\" without two hex digits");
            return std::optional<std::uint32_t>{*value};
        }
        case 'u': {
            const auto value = unicode_escape();
            if (!value) return refuse("a malformed \"\\u\" escape");
            return std::optional<std::uint32_t>{*value};
        }
        default:
            break;
        }
        // Identity escapes cover only syntax characters and '/': "\." and "\/" pass, while "\a" is
        // refused.
        if (is_syntax_character(c) || c == '/') return std::optional<std::uint32_t>{static_cast<std::uint32_t>(c)};
        if (in_class && c == '-') return std::optional<std::uint32_t>{static_cast<std::uint32_t>('-')};
        if (in_class && c == 'b') return std::optional<std::uint32_t>{0x08};
        --at_;
        return refuse("\"\\" + std::string(1, c) + "\"");
    }

    // Reads exactly count digits or fails: for "\x4G" it takes '4', fails on 'G', and the caller
    // refuses with the cursor on 'G'.
    std::optional<std::uint32_t> hex_digits(std::size_t count) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = peek();
            if (!is_ascii_hex_digit(c)) return std::nullopt;
            value = value * 16 + static_cast<std::uint32_t>(is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10);
            ++at_;
        }
        return value;
    }

    std::optional<std::uint32_t> unicode_escape() {
        if (take('{')) {
            std::uint32_t value = 0;
            std::size_t digits = 0;
            while (is_ascii_hex_digit(peek())) {
                // The loop condition has just seen a hex digit, so hex_digits(1) holds a value.
                value = std::min<std::uint32_t>(value * 16 + *hex_digits(1), 0x110000);
                ++digits;
            }
            if (digits == 0 || value > 0x10FFFF || !take('}')) return std::nullopt;
            return value;
        }
        return hex_digits(4);
    }

    // After "\p" or "\P": "{Name}" or "{Key=Value}".
    Status property() {
        // The body is scanned before it is given any meaning, so "\p{L-x}" stops at '-' and fails
        // at take('}').
        if (!take('{')) return refuse("\"\\p\" without braces");
        const std::size_t start = at_;
        while (is_ascii_alpha(peek()) || is_ascii_digit(peek()) || peek() == '_' || peek() == '=') ++at_;
        const std::string_view body = text_.substr(start, at_ - start);
        if (!take('}')) return refuse("a malformed property escape");
        // Without '=', the body must be a category or binary property, such as \p{Lu} or
        // \p{Alpha}. With '=', the key decides the check: \p{gc=Lu} uses the category table and
        // \p{sc=Greek} only the shape. Other keys fail, and so does a second '=' in the value.
        const std::size_t equals = body.find('=');
        if (equals == std::string_view::npos) {
            if (is_general_category(body) || listed(binary_properties, body)) return {};
            return refuse("an unknown property \"" + std::string(body) + "\"");
        }
        const std::string_view key = body.substr(0, equals);
        const std::string_view value = body.substr(equals + 1);
        if ((key == "General_Category" || key == "gc") && is_general_category(value)) return {};
        if ((key == "Script" || key == "sc" || key == "Script_Extensions" || key == "scx") &&
            is_script_name_shape(value)) {
            return {};
        }
        return refuse("an unknown property \"" + std::string(body) + "\"");
    }

    // The cursor is on '['. If a '-' follows an atom and does not close the class, a second atom
    // ends a range: "[a-z]" is a range, while "[a-]" ends with a literal '-'.
    Status character_class() {
        ++at_;  // "["
        take('^');
        while (!take(']')) {
            if (at_end()) return refuse("an unterminated class");
            const auto first = MORVANE_TRY(class_atom());
            if (peek() == '-' && peek(1) != ']' && peek(1) != '\0') {
                ++at_;
                const auto last = MORVANE_TRY(class_atom());
                // A range needs a code point at each end, so "[\d-z]" is refused; "[z-a]" is
                // refused for its order.
                if (!first || !last) return refuse("a range with a class escape at an end");
                if (*last < *first) return refuse("a range out of order");
            }
        }
        return {};
    }

    Result<std::optional<std::uint32_t>> class_atom() {
        const char c = peek();
        if (c == '\\') {
            ++at_;
            // A decimal escape other than \0 would be a back reference, which cannot appear in a
            // class.
            if (is_ascii_digit(peek()) && peek() != '0') return refuse("a back reference in a class");
            return class_escape(true);
        }
        // PCRE2 reads "[:alpha:]", "[.a.]" and "[=a=]" inside a class as POSIX
        // forms; ECMAScript reads the characters.
        if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) return refuse("a POSIX class form");
        if (static_cast<unsigned char>(c) >= 0x80) return refuse("non-ASCII text (write it percent-encoded)");
        ++at_;
        // Any other ASCII character, including '-' or a plain '[', stands for its own code point.
        return std::optional<std::uint32_t>{static_cast<std::uint32_t>(c)};
    }

    // Checked each time a group opens: 250 nested groups pass, and a 251st is refused.
    static constexpr int max_group_depth = 250;

    std::string_view text_;
    // The byte offset of the next unread character, which is also the offset that refuse()
    // reports.
    std::size_t at_ = 0;
    int depth_ = 0;
};

}  // namespace

// Each call uses a fresh Checker, so no state carries over from one pattern to the next.
Status check_ecmascript_unicode_regexp(std::string_view pattern) { return Checker(pattern).check(); }

}  // namespace platform
