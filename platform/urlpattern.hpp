#pragma once
// URL Pattern Standard: constructor-string parsing, pattern-string parsing and
// compilation of each component to an ECMAScript regular expression.
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

class Url;

class UrlPattern {
public:
    // Reads `pattern` in the constructor-string form with no base URL,
    // case-sensitive. Components that the text leaves out match anything
    // (the Standard's defaults for a pattern without base URL).
    static Result<UrlPattern> parse(std::string_view pattern);

    // Whether the full address matches every component.
    bool test(std::string_view address) const;
    bool test(const Url& url) const;

    // The pattern text as it was given.
    const std::string& source() const;

    // The component patterns after parsing (pattern strings, not regexes).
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
