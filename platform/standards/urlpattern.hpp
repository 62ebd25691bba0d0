#pragma once
// URL Pattern Standard: constructor-string parsing, pattern-string parsing and
// compilation of each component to an ECMAScript-style regular expression.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

class Url;

// The eight component pattern strings of a pattern; an absent component is
// one the text did not give.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;

    friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

class UrlPattern {
public:
    // Reads `pattern` in the constructor-string form with no base URL,
    // case-sensitive: split() followed by from_components(). Components that
    // the text leaves out match anything.
    static Result<UrlPattern> parse(std::string_view pattern);

    // The first half of parse(): splits the constructor string into component
    // pattern strings without compiling them. What the text gives is present
    // (an empty string included); what it does not reach is absent. Fails
    // when the text has no protocol, since there is no base URL to supply one.
    // A caller that wants its own defaults adjusts the result, e.g.
    //   auto init = UrlPattern::split(text);
    //   if (!init->search || init->search->empty()) init->search = "*";
    //   auto pattern = UrlPattern::from_components(*init, text);
    static Result<UrlPatternInit> split(std::string_view pattern);

    // Compiles component pattern strings, as the Standard's dictionary form
    // does: a leading "?" of search and "#" of hash and a trailing ":" of
    // protocol are dropped, absent components become "*", and a port given
    // as exactly a special scheme's default ("80" beside "http", not "0080"
    // or beside "HTTP") becomes "". `source` is what source() returns.
    static Result<UrlPattern> from_components(const UrlPatternInit& init, std::string source);

    // Whether the full address matches every component. An address that does
    // not parse matches nothing.
    bool test(std::string_view address) const;
    bool test(const Url& url) const;

    // The pattern text as it was given.
    const std::string& source() const;

    // The normalised component pattern strings (pattern strings, not regexes).
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    ~UrlPattern();

private:
    struct Compiled;
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled);
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform
