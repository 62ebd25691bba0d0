// The constructor-string parser: walks the lenient token list looking for the
// separators between components (":" "//" "@" ":" "/" "?" "#") outside any
// "{...}" group and records each component's text.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>

#include "platform/standards/urlpattern_syntax.hpp"

namespace platform::urlpattern {
namespace {

// Each state names the component whose text is being collected. Authority only looks ahead for
// "@", and Init only for the protocol's ":"; neither stores any text of its own.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

bool is_one_of(State state, std::initializer_list<State> states) {
    for (const State s : states)
        if (s == state) return true;
    return false;
}

class ConstructorStringParser {
public:
    // is_special_ is held by reference, so the check must outlive run(). parse_constructor_string
    // builds and runs the parser in one expression.
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens, const ProtocolCheck& is_special)
        : input_(input), tokens_(std::move(tokens)), is_special_(is_special) {}

    // Single pass over the tokens with rewinds. Each iteration advances by token_increment_, which
    // change_state and rewind set to 0 so that the index lands exactly on the new
    // component_start_.
    Result<UrlPatternInit> run() {
        while (token_index_ < tokens_.size()) {
            token_increment_ = 1;
            // At End, a parse still in Init or Authority has to rescan from component_start_ with
            // a better guess. Any other state stores its last component through
            // change_state(Done).
            if (tokens_[token_index_].type == TokenType::End) {
                if (state_ == State::Init) {
                    // No protocol: the text is relative and begins with the
                    // pathname, the search or the hash.
                    rewind();
                    // Relative text picks its first component from its first token. For example,
                    // "#x" starts in Hash with skip 1, and "/a?b" starts in Pathname with skip 0.
                    if (is_hash_prefix()) change_state(State::Hash, 1);
                    else if (is_search_prefix()) change_state(State::Search, 1);
                    else change_state(State::Pathname, 0);
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    // No "@": the authority was all hostname and port.
                    rewind_and_set_state(State::Hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            // A component boundary never lies inside a "{...}" group.
            if (is_group_open()) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            // Tokens inside a group are skipped. A Close token still falls through to step(), but
            // its type keeps it from being taken as a separator.
            if (group_depth_ > 0) {
                if (is_group_close()) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            if (auto stepped = step(); !stepped) return Error{stepped.error()};
            token_index_ += token_increment_;
        }
        // A hostname without a port means the default port, not any port.
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

private:
    Status step() {
        switch (state_) {
            case State::Init:
                // The first ":" outside a group proves there is a protocol. The parser rewinds to
                // the start and rescans in Protocol, so that the ":" itself ends the protocol
                // text.
                if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
                break;
            case State::Protocol:
                if (is_protocol_suffix()) {
                    // The protocol decides whether an authority follows even
                    // without "//", and what the pathname defaults to.
                    auto special = is_special_(make_component_string());
                    if (!special) return Error{special.error()};
                    protocol_is_special_ = *special;
                    State next = State::Pathname;
                    std::size_t skip = 1;
                    // Skip 3 steps over ":", "/" and "/". A special protocol without slashes
                    // ("https:host") still reads an authority. Any other protocol ("data:x") goes
                    // straight to Pathname.
                    if (next_is_authority_slashes()) {
                        next = State::Authority;
                        skip = 3;
                    } else if (protocol_is_special_) {
                        next = State::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::Authority:
                // The authority is scanned twice. The first pass only learns whether an "@" comes
                // before the path, search or hash, then rewinds to read either userinfo or host.
                if (is_identity_terminator()) rewind_and_set_state(State::Username);
                else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                    rewind_and_set_state(State::Hostname);
                break;
            case State::Username:
                if (is_password_prefix()) change_state(State::Password, 1);
                else if (is_identity_terminator()) change_state(State::Hostname, 1);
                break;
            case State::Password:
                if (is_identity_terminator()) change_state(State::Hostname, 1);
                break;
            case State::Hostname:
                // Brackets are counted so that ":" inside "[::1]" stays in the hostname. Only a
                // ":" at depth 0 starts the port.
                if (is_non_special_char(token_index_, "[")) ++ipv6_bracket_depth_;
                else if (is_non_special_char(token_index_, "]")) --ipv6_bracket_depth_;
                else if (is_non_special_char(token_index_, ":") && ipv6_bracket_depth_ == 0)
                    change_state(State::Port, 1);
                else if (is_pathname_start()) change_state(State::Pathname, 0);
                else if (is_search_prefix()) change_state(State::Search, 1);
                else if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Port:
                if (is_pathname_start()) change_state(State::Pathname, 0);
                else if (is_search_prefix()) change_state(State::Search, 1);
                else if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Pathname:
                if (is_search_prefix()) change_state(State::Search, 1);
                else if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Search:
                if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Hash:
            case State::Done:
                break;
        }
        return {};
    }

    // Returns nullptr for Init, Authority and Done, so change_state stores nothing when leaving
    // them.
    std::optional<std::string>* component(State state) {
        switch (state) {
            case State::Protocol: return &result_.protocol;
            case State::Username: return &result_.username;
            case State::Password: return &result_.password;
            case State::Hostname: return &result_.hostname;
            case State::Port: return &result_.port;
            case State::Pathname: return &result_.pathname;
            case State::Search: return &result_.search;
            case State::Hash: return &result_.hash;
            default: return nullptr;
        }
    }

    void change_state(State new_state, std::size_t skip) {
        // Stores the text from component_start_ up to the current token, which ends the old
        // component, before moving on.
        if (auto* target = component(state_)) *target = make_component_string();
        if (state_ != State::Init && new_state != State::Done) {
            // Components between the last one given and the next one given
            // are empty, not wildcards: "https://host#x" has path "/" and
            // search "".
            using enum State;
            // From Init nothing is filled, and the final flush to Done fills nothing either. For
            // example, "data:x" moves from Protocol to Pathname and gets hostname "". run() then
            // adds port "".
            if (is_one_of(state_, {Protocol, Authority, Username, Password}) &&
                is_one_of(new_state, {Port, Pathname, Search, Hash}) && !result_.hostname) {
                result_.hostname = "";
            }
            if (is_one_of(state_, {Protocol, Authority, Username, Password, Hostname, Port}) &&
                is_one_of(new_state, {Search, Hash}) && !result_.pathname) {
                result_.pathname = protocol_is_special_ ? "/" : "";
            }
            if (is_one_of(state_, {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) &&
                new_state == Hash && !result_.search) {
                result_.search = "";
            }
        }
        state_ = new_state;
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    // Going back to component_start_ with increment 0 makes the next iteration re-read the
    // component's first token under the new state.
    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }

    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    // Lookahead such as next_is_authority_slashes may run past the end. The last token is taken to
    // be End, which is what the loop in run() stops on.
    const Token& safe_token(std::size_t index) const {
        if (index < tokens_.size()) return tokens_[index];
        return tokens_.back();  // the End token
    }

    // Escaped and invalid characters count as separators here just like plain ones. Name, regexp,
    // wildcard and modifier tokens never do.
    bool is_non_special_char(std::size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        if (token.value != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_char(token_index_, ":"); }
    bool is_identity_terminator() const { return is_non_special_char(token_index_, "@"); }
    bool is_password_prefix() const { return is_non_special_char(token_index_, ":"); }
    bool is_pathname_start() const { return is_non_special_char(token_index_, "/"); }
    bool is_hash_prefix() const { return is_non_special_char(token_index_, "#"); }
    bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
    bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }

    bool next_is_authority_slashes() const {
        return is_non_special_char(token_index_ + 1, "/") && is_non_special_char(token_index_ + 2, "/");
    }

    // "?" is the search prefix unless it modifies the group just before it.
    bool is_search_prefix() const {
        if (is_non_special_char(token_index_, "?")) return true;
        // A "?" of another token type is an optional modifier when it follows a name, regexp,
        // group close or "*". For example, "/:id?" keeps "?" in the path, while a "?" after plain
        // text starts the search.
        if (tokens_[token_index_].value != "?") return false;
        if (token_index_ == 0) return true;
        const TokenType previous = safe_token(token_index_ - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
               previous != TokenType::Asterisk;
    }

    std::string make_component_string() const {
        // Converts token positions to byte offsets in input_. An empty or reversed span yields "".
        const std::size_t start = safe_token(component_start_).index;
        const std::size_t end = tokens_[token_index_].index;
        if (end <= start) return {};
        return std::string(input_.substr(start, end - start));
    }

    std::string_view input_;
    std::vector<Token> tokens_;
    const ProtocolCheck& is_special_;
    UrlPatternInit result_;
    // Token index where the current component's text begins.
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    // Signed, so an unmatched "]" drives it below zero.
    std::ptrdiff_t ipv6_bracket_depth_ = 0;
    // Decides the pathname filled in before a search or hash: "/" for a special protocol, ""
    // otherwise.
    bool protocol_is_special_ = false;
    State state_ = State::Init;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input, const ProtocolCheck& is_special) {
    // Lenient tokenizing turns characters that the pattern syntax rejects into InvalidChar tokens
    // instead of failing. Those characters can then still separate components or remain in their
    // text.
    auto tokens = tokenize(input, TokenizePolicy::Lenient);
    if (!tokens) return Error{tokens.error()};
    return ConstructorStringParser(input, std::move(*tokens), is_special).run();
}

}  // namespace platform::urlpattern
