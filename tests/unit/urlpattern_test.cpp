#include "platform/standards/urlpattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/standards/url.hpp"
#include "platform/standards/urlpattern_syntax.hpp"

namespace {

using platform::UrlPattern;
using platform::UrlPatternInit;

UrlPattern compiled(const std::string& text) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) ADD_FAILURE() << text << ": " << pattern.error();
    return pattern ? *pattern : *UrlPattern::parse("*://*");
}

// "(?:(?:...a...))", `depth` groups deep.
std::string nested_groups(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "(?:";
    return text + "a" + std::string(depth, ')');
}

struct MatchCase {
    std::string address;
    bool matches;
};

TEST(UrlPattern, ServicePagesUnderGuideMatchWithAnyQueryAndFragment) {
    const auto pattern = compiled("https://eu.example.org/guide/*");
    const std::vector<MatchCase> cases = {
        {"https://eu.example.org/guide/", true},
        {"https://eu.example.org/guide/?patients", true},
        {"https://eu.example.org/guide/?patients&signout=1", true},
        {"https://eu.example.org/guide/#x", true},
        {"https://eu.example.org/guide/a/b", true},
        {"https://EU.Example.ORG:443/guide/", true},  // the address is canonicalised first
        {"https://eu.example.org/guide", false},
        {"https://eu.example.org/", false},
        {"https://eu.example.org/guidebook/", false},
        {"https://eu.example.org/Guide/", false},  // paths compare case-sensitively
        {"http://eu.example.org/guide/", false},
        {"https://us.example.org/guide/", false},
        {"https://eu.example.org.evil.test/guide/", false},
        {"https://eu.example.org:8443/guide/", false},
        {"https://user@eu.example.org/guide/", true},  // userinfo is left free
        {"about:blank", false},
        {"data:text/html,<p>guide</p>", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern.test(c.address), c.matches) << c.address;
}

struct PatternCase {
    std::string pattern;
    std::vector<MatchCase> addresses;
};

TEST(UrlPattern, MatchesEachKindOfPart) {
    const std::vector<PatternCase> cases = {
        // Named group: one path segment, not empty, not across "/".
        {"https://h.test/books/:id",
         {{"https://h.test/books/12", true}, {"https://h.test/books/", false}, {"https://h.test/books/1/2", false}}},
        // Regexp group, and a named group with its own regexp.
        {"https://h.test/(\\d+)", {{"https://h.test/42", true}, {"https://h.test/4a", false}}},
        {"https://h.test/:id(\\d+)/:rest*",
         {{"https://h.test/4", true}, {"https://h.test/4/a/b", true}, {"https://h.test/x/a", false}}},
        // Regexp groups in ECMAScript's syntax: classes, counted repeats,
        // non-capturing groups, lookarounds, escapes, Unicode properties.
        {"https://h.test/([a-z]+)", {{"https://h.test/abc", true}, {"https://h.test/ab1", false}}},
        {"https://h.test/(\\d{2,4})",
         {{"https://h.test/12", true}, {"https://h.test/1234", true}, {"https://h.test/12345", false}}},
        {"https://h.test/((?:ab)+)", {{"https://h.test/abab", true}, {"https://h.test/aba", false}}},
        {"https://h.test/(a(?=b)[a-z]|c(?!d)[a-z])",
         {{"https://h.test/ab", true}, {"https://h.test/ac", false}, {"https://h.test/ce", true},
          {"https://h.test/cd", false}}},
        {"https://h.test/([a-z](?<=b)c)", {{"https://h.test/bc", true}, {"https://h.test/ac", false}}},
        {"https://h.test/(\\p{L}+)", {{"https://h.test/abc", true}, {"https://h.test/a1", false}}},
        {"https://h.test/(\\x41\\u0042\\u{43}[\\--/]\\.)", {{"https://h.test/ABC-.", true}, {"https://h.test/ABC+.", false}}},
        {"https://h.test/(a??b*?c{1,}?[^]?)", {{"https://h.test/bc", true}, {"https://h.test/abbcc", true}}},
        {"https://h.test/(" + nested_groups(200) + ")", {{"https://h.test/a", true}, {"https://h.test/b", false}}},
        // Optional: the "/" before the group goes with it.
        {"https://h.test/books/:id?",
         {{"https://h.test/books", true}, {"https://h.test/books/12", true}, {"https://h.test/books/", false}}},
        // One or more / zero or more repetitions of a segment.
        {"https://h.test/x/:seg+",
         {{"https://h.test/x/a", true}, {"https://h.test/x/a/b", true}, {"https://h.test/x", false}}},
        {"https://h.test/x/:seg*", {{"https://h.test/x", true}, {"https://h.test/x/a/b", true}}},
        // "{...}" groups: plain text, optional text, prefix and suffix around a group.
        {"https://h.test/{ab}c", {{"https://h.test/abc", true}, {"https://h.test/c", false}}},
        {"https://h.test/{a}?b", {{"https://h.test/ab", true}, {"https://h.test/b", true}}},
        {"https://h.test/{v:n(\\d+).}?html",
         {{"https://h.test/v2.html", true}, {"https://h.test/html", true}, {"https://h.test/v.html", false}}},
        // Escapes make special characters plain text.
        {"https://h.test/a\\:b", {{"https://h.test/a:b", true}, {"https://h.test/ab", false}}},
        {"https://h.test/\\*", {{"https://h.test/*", true}, {"https://h.test/x", false}}},
        // Wildcards and groups in the hostname stop at "." only where they must.
        {"https://*.example.com/*",
         {{"https://a.example.com/", true},
          {"https://a.b.example.com/x", true},
          {"https://example.com/", false},
          {"https://aexample.com/", false}}},
        {"https://{*.}?example.com/*", {{"https://example.com/", true}, {"https://a.example.com/", true}}},
        {"https://:sub.example.com/*", {{"https://a.example.com/", true}, {"https://a.b.example.com/", false}}},
        // Ports: none given means the default port only; explicit, wildcard and
        // regexp ports; a special scheme's default port written out is no port,
        // but only when scheme and port are written exactly so. Any other
        // spelling keeps the port, which no address with its default port has.
        {"https://h.test:8443/*", {{"https://h.test:8443/", true}, {"https://h.test/", false}}},
        {"https://h.test:*/*", {{"https://h.test:1/", true}, {"https://h.test/", true}}},
        {"https://h.test:443/*", {{"https://h.test/", true}, {"https://h.test:8443/", false}}},
        {"ws://h.test:80/*", {{"ws://h.test/", true}, {"ws://h.test:8080/", false}}},
        {"http://h.test:0080/*", {{"http://h.test/", false}, {"http://h.test:80/", false}}},
        {"http://h.test:{80}/*", {{"http://h.test/", false}}},
        {"ws://h.test:0080/*", {{"ws://h.test/", false}}},
        {"https://h.test:{00443}/*", {{"https://h.test/", false}}},
        {"https://h.test:0443/*", {{"https://h.test/", false}, {"https://h.test:443/", false}}},
        {"HTTP://h.test:80/*", {{"http://h.test/", false}}},
        {"{http}://h.test:80/*", {{"http://h.test/", false}}},
        {"http://127.0.0.1:(80|8080)/*",
         {{"http://127.0.0.1:8080/", true},
          {"http://127.0.0.1:8081/", false},
          {"http://127.0.0.1:80/", false}}},  // a default port is no port in the address
        // IPv6 hosts need their colons escaped.
        {"http://[\\:\\:1]:8080/*", {{"http://[::1]:8080/x", true}, {"http://[::2]:8080/x", false}}},
        // Fixed text is canonicalised like the address: IDNA, escapes, dot segments.
        {"https://café.example/*", {{"https://xn--caf-dma.example/", true}, {"https://CAFÉ.example/x", true}}},
        {"https://h.test/café", {{"https://h.test/caf%C3%A9", true}}},
        {"https://h.test/a/../b", {{"https://h.test/b", true}, {"https://h.test/a/../b", true}}},
        // Userinfo.
        {"https://user\\:pass@h.test/*",
         {{"https://user:pass@h.test/", true}, {"https://h.test/", false}, {"https://user:other@h.test/", false}}},
        // A scheme that is not special: no "/" segments in the path.
        {"data\\:text/*", {{"data:text/plain,hi", true}, {"data:image/png,x", false}}},
        {"morvane://auth/*", {{"morvane://auth/x", true}, {"morvane://other/x", false}}},
        // Protocol alternatives.
        {"http{s}?://h.test/*", {{"http://h.test/", true}, {"https://h.test/", true}, {"ftp://h.test/", false}}},
        // Search and hash given explicitly.
        {"https://h.test/p?q=:v#top",
         {{"https://h.test/p?q=1#top", true}, {"https://h.test/p?q=1", false}, {"https://h.test/p?r=1#top", false}}},
    };
    for (const auto& c : cases) {
        const auto pattern = compiled(c.pattern);
        for (const auto& a : c.addresses) EXPECT_EQ(pattern.test(a.address), a.matches) << c.pattern << " vs " << a.address;
    }
}

struct ComponentsCase {
    std::string pattern;
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// What each component becomes, in particular what a component that the text
// leaves out becomes: the ones after the last given are wildcards, the ones
// skipped over on the way to a later one are empty.
TEST(UrlPattern, SplitsTheTextIntoNormalisedComponents) {
    const std::vector<ComponentsCase> cases = {
        {"https://example.com/guide/*", "https", "*", "*", "example.com", "", "/guide/*", "*", "*"},
        {"https://example.com/guide/?x", "https", "*", "*", "example.com", "", "/guide/", "x", "*"},
        {"https://example.com/guide/#x", "https", "*", "*", "example.com", "", "/guide/", "", "x"},
        {"https://example.com", "https", "*", "*", "example.com", "", "*", "*", "*"},
        {"https://example.com?q", "https", "*", "*", "example.com", "", "/", "q", "*"},
        {"https://example.com:8080", "https", "*", "*", "example.com", "8080", "*", "*", "*"},
        {"https://example.com:0080/", "https", "*", "*", "example.com", "80", "/", "*", "*"},
        {"https://EXAMPLE.com:443/", "https", "*", "*", "example.com", "", "/", "*", "*"},
        // The default port is dropped only when scheme and port are written
        // exactly as the scheme's name and its default, before normalising.
        {"HTTP://example.com:80/", "http", "*", "*", "example.com", "80", "/", "*", "*"},
        {"{http}://example.com:80/", "http", "*", "*", "example.com", "80", "/", "*", "*"},
        {"http://example.com:0080/", "http", "*", "*", "example.com", "80", "/", "*", "*"},
        {"http://example.com:{80}/", "http", "*", "*", "example.com", "80", "/", "*", "*"},
        {"wss://example.com:{00443}/", "wss", "*", "*", "example.com", "443", "/", "*", "*"},
        {"http://example.com:(80)/", "http", "*", "*", "example.com", "(80)", "/", "*", "*"},
        // An escaped ":" still separates username and password.
        {"https://a\\:b@example.com/", "https", "a", "b", "example.com", "", "/", "*", "*"},
        {"https://example.com/:id(\\d+)", "https", "*", "*", "example.com", "", "/:id(\\d+)", "*", "*"},
        {"https://example.com/(foo)", "https", "*", "*", "example.com", "", "/(foo)", "*", "*"},
        {"https://example.com/*/:name", "https", "*", "*", "example.com", "", "/*/:name", "*", "*"},
        // ":x" alone would be a named group, so the protocol's ":" is escaped.
        {"mailto\\:x", "mailto", "*", "*", "", "", "x", "*", "*"},
        {"*://*", "*", "*", "*", "*", "", "*", "*", "*"},
    };
    for (const auto& c : cases) {
        const auto p = compiled(c.pattern);
        EXPECT_EQ(p.source(), c.pattern);
        EXPECT_EQ(p.protocol(), c.protocol) << c.pattern;
        EXPECT_EQ(p.username(), c.username) << c.pattern;
        EXPECT_EQ(p.password(), c.password) << c.pattern;
        EXPECT_EQ(p.hostname(), c.hostname) << c.pattern;
        EXPECT_EQ(p.port(), c.port) << c.pattern;
        EXPECT_EQ(p.pathname(), c.pathname) << c.pattern;
        EXPECT_EQ(p.search(), c.search) << c.pattern;
        EXPECT_EQ(p.hash(), c.hash) << c.pattern;
    }
}

TEST(UrlPattern, SplitTellsAbsentFromEmpty) {
    struct Case {
        std::string pattern;
        UrlPatternInit init;
    };
    const std::vector<Case> cases = {
        {"https://h.test/guide/*", {"https", {}, {}, "h.test", "", "/guide/*", {}, {}}},
        {"https://h.test/guide/?", {"https", {}, {}, "h.test", "", "/guide/", "", {}}},
        {"https://h.test/guide/#", {"https", {}, {}, "h.test", "", "/guide/", "", ""}},
        {"https://h.test", {"https", {}, {}, "h.test", "", {}, {}, {}}},
        // ":p" reads as a named group, so the username is all of "u:p".
        {"https://u:p@h.test:1/", {"https", "u:p", {}, "h.test", "1", "/", {}, {}}},
    };
    for (const auto& c : cases) {
        auto init = UrlPattern::split(c.pattern);
        ASSERT_TRUE(init) << c.pattern << ": " << init.error();
        EXPECT_EQ(*init, c.init) << c.pattern;
    }
}

// The access grants' own defaults: a search or hash left out or empty is any,
// a path left out, empty or "/" is any.
TEST(UrlPattern, FromComponentsTakesAdjustedComponents) {
    auto init = UrlPattern::split("https://h.test/#");
    ASSERT_TRUE(init);
    for (auto* field : {&init->search, &init->hash})
        if (!*field || (*field)->empty()) *field = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
    auto adjusted = UrlPattern::from_components(*init, "https://h.test/#");
    ASSERT_TRUE(adjusted) << adjusted.error();
    EXPECT_EQ(adjusted->source(), "https://h.test/#");
    const auto plain = compiled("https://h.test/#");
    const std::vector<std::string> addresses = {"https://h.test/a?b#c", "https://h.test/", "https://h.test/#x"};
    for (const auto& address : addresses) EXPECT_TRUE(adjusted->test(address)) << address;
    EXPECT_TRUE(plain.test("https://h.test/"));
    EXPECT_FALSE(plain.test("https://h.test/a?b#c"));
}

TEST(UrlPattern, FromComponentsStripsSeparatorsAndDefaultsToWildcards) {
    UrlPatternInit init;
    init.protocol = "https:";
    init.hostname = "h.test";
    init.port = "443";
    init.search = "?q";
    init.hash = "#top";
    auto pattern = UrlPattern::from_components(init, "custom");
    ASSERT_TRUE(pattern) << pattern.error();
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->username(), "*");
    EXPECT_EQ(pattern->pathname(), "*");
    EXPECT_EQ(pattern->search(), "q");
    EXPECT_EQ(pattern->hash(), "top");
    EXPECT_TRUE(pattern->test("https://h.test/any/path?q#top"));
    EXPECT_FALSE(pattern->test("https://h.test/any/path?q"));
}

// The normal components read again, as from_components takes them: a
// protocol with its ":", a search and hash with their "?" and "#".
platform::Result<UrlPattern> read_normal_form_again(const UrlPattern& p) {
    const UrlPatternInit normal{p.protocol() + ":", p.username(), p.password(), p.hostname(),
                                p.port(),           p.pathname(), "?" + p.search(), "#" + p.hash()};
    return UrlPattern::from_components(normal, p.source());
}

// Two places where a pattern's normal form does not read back to itself, as
// the Standard has it (the fuzz target accepts exactly these).
TEST(UrlPattern, NormalFormsThatDoNotReadBackTheSame) {
    // "0080" normalises to "80", which beside "http" is the default port the
    // second time: the port is dropped then.
    const auto port = compiled("http://h.test:0080/*");
    ASSERT_EQ(port.port(), "80");
    auto port_again = read_normal_form_again(port);
    ASSERT_TRUE(port_again) << port_again.error();
    EXPECT_EQ(port_again->port(), "");
    EXPECT_EQ(port_again->pathname(), port.pathname());
    EXPECT_TRUE(port_again->test("http://h.test/"));
    EXPECT_FALSE(port.test("http://h.test/"));

    // Fixed text between a group and a wildcard that normalises to nothing
    // leaves the wildcard right after the group, whose modifier its "*" then
    // reads as ("**", "{*}*", "(x)*", ":id*"), so the wildcard's own modifier
    // is one too many.
    struct Case {
        std::string pattern, pathname, error;
    };
    const std::vector<Case> cases = {
        {"http://h.test/*a/..*+", "/**+", "unexpected modifier '+'"},
        {"http://h.test/*a/..*?", "/**?", "unexpected modifier '?'"},
        {"http://h.test/a/..*b/..*+", "/{*}*+", "unexpected modifier '+'"},
        {"http://h.test/(x)b/..*?", "/(x)*?", "unexpected modifier '?'"},
        {"http://h.test/:id\\b/..*+", "/:id*+", "unexpected modifier '+'"},
    };
    for (const auto& c : cases) {
        const auto pattern = compiled(c.pattern);
        EXPECT_EQ(pattern.pathname(), c.pathname) << c.pattern;
        auto again = read_normal_form_again(pattern);
        ASSERT_FALSE(again) << c.pattern << " read back as " << again->pathname();
        EXPECT_NE(again.error().find(c.error), std::string::npos) << c.pattern << " gave \"" << again.error() << "\"";
    }
}

TEST(UrlPattern, TestsAParsedUrlLikeItsText) {
    const auto pattern = compiled("https://h.test/guide/*");
    for (const std::string address : {"https://h.test/guide/x", "https://h.test/other"}) {
        auto url = platform::Url::parse(address);
        ASSERT_TRUE(url) << address;
        EXPECT_EQ(pattern.test(*url), pattern.test(address)) << address;
    }
}

struct ErrorCase {
    std::string pattern;
    std::string error_part;
};

TEST(UrlPattern, RefusesPatternsThatDoNotCompile) {
    const std::vector<ErrorCase> cases = {
        {"https://h.test/(", "unterminated regexp group"},
        {"https://h.test/(a", "unterminated regexp group"},
        {"https://h.test/{a", "unbalanced '{'"},
        {"https://h.test/a}", "unexpected '}'"},
        {"https://h.test/:", "invalid group name"},
        {"https://h.test/:1a", "invalid group name"},
        {"https://h.test/:a/:a", "duplicate group name \"a\""},
        {"https://h.test/([a-)", "invalid regular expression"},
        {"https://h.test/(a{2,1})", "invalid regular expression"},
        {"https://h.test/((a))", "capturing group inside a regexp group"},
        {"https://h.test/()", "empty regexp group"},
        {"https://h.test/(é)", "non-ASCII"},
        {"https://h.test/\\", "escapes nothing"},
        {"https://h.test:99999/", "out of range"},
        {"https://h.test:8x/", "not a number"},
        {"https://exa mple.com/", "hostname"},
        {"https://h.test:80(/", "port pattern"},
        // Scheme text that an address parse would quietly clean up is refused.
        {"ht tp://h.test/", "invalid protocol"},
        {"\x01https://h.test/", "invalid protocol"},
        {"/guide/*", "no protocol"},
        {"guide", "no protocol"},
        {"", "no protocol"},
        {"https://h.test/\xff", "not UTF-8"},
        // Regexp groups are ECMAScript (Unicode mode); what only PCRE2 reads
        // is refused rather than compiled with a meaning of its own.
        {"https://h.test/(a(?R))", "\"(?R\" group"},
        {"https://h.test/(a(?>b))", "\"(?>\" group"},
        {"https://h.test/(a(?i)b)", "\"(?i\" group"},
        {"https://h.test/(a(?i:b))", "\"(?i\" group"},
        {"https://h.test/(a(?|b))", "\"(?|\" group"},
        {"https://h.test/(a(?#c))", "\"(?#\" group"},
        {"https://h.test/(a(?P<n>b))", "\"(?P\" group"},
        {"https://h.test/(a++)", "a quantifier on a quantifier"},
        {"https://h.test/(a{2}+)", "a quantifier on a quantifier"},
        {"https://h.test/(\\H)", "\"\\H\""},
        {"https://h.test/(\\Qa\\E)", "\"\\Q\""},
        {"https://h.test/(\\K)", "\"\\K\""},
        {"https://h.test/(\\z)", "\"\\z\""},
        {"https://h.test/(\\-)", "\"\\-\""},
        {"https://h.test/(\\01)", "an octal escape"},
        {"https://h.test/(\\pL)", "without braces"},
        {"https://h.test/(\\p{lu})", "unknown property"},
        {"https://h.test/(\\p{^L})", "malformed property"},
        {"https://h.test/(\\p{sc=latin})", "unknown property"},
        {"https://h.test/([[a-z]--a])", "a lone \"]\""},
        {"https://h.test/([[:alpha:]])", "a POSIX class form"},
        {"https://h.test/(a])", "a lone \"]\""},
        {"https://h.test/(a{,3})", "an incomplete \"{\" quantifier"},
        {"https://h.test/(a{2)", "an incomplete \"{\" quantifier"},
        {"https://h.test/(a{3,2})", "out of order"},
        {"https://h.test/((?=a)*)", "an assertion cannot be repeated"},
        {"https://h.test/(^*)", "an assertion cannot be repeated"},
        {"https://h.test/([\\d-z])", "a range with a class escape"},
        {"https://h.test/([z-a])", "a range out of order"},
        {"https://h.test/(\\k)", "without a group name"},
        {"https://h.test/(" + nested_groups(300) + ")", "nested too deeply"},
    };
    for (const auto& c : cases) {
        auto pattern = UrlPattern::parse(c.pattern);
        if (pattern) {
            ADD_FAILURE() << c.pattern << " compiled";
            continue;
        }
        EXPECT_NE(pattern.error().find(c.error_part), std::string::npos)
            << c.pattern << " gave \"" << pattern.error() << "\"";
    }
}

// Matching keeps its work off the stack: a long address neither crashes nor
// hangs, and the wildcard still matches it.
TEST(UrlPattern, LongAddressesAreMatchedWithoutExhaustingTheStack) {
    const std::string long_segment(1'000'000, 'a');
    EXPECT_TRUE(compiled("https://h.test/guide/*").test("https://h.test/guide/" + long_segment));
    EXPECT_TRUE(compiled("https://h.test/guide/:name").test("https://h.test/guide/" + long_segment.substr(0, 100'000)));
    EXPECT_FALSE(compiled("https://h.test/guide/(b+)").test("https://h.test/guide/" + long_segment));
}

TEST(UrlPatternSyntax, GeneratesTheStandardRegularExpressionForms) {
    using namespace platform::urlpattern;
    const auto identity = [](std::string_view text) -> platform::Result<std::string> { return std::string(text); };
    struct Case {
        std::string pattern;
        std::string regexp;
    };
    const std::vector<Case> cases = {
        {"/guide/*", R"(^\/guide(?:\/(.*))$)"},
        {"/:id?", R"(^(?:\/([^\/]+?))?$)"},
        {"/:id+", R"(^(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))$)"},
        {"/:id*", R"(^(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))?$)"},
        {"(\\d+)+", R"(^((?:\d+)+)$)"},
        {"{a.b}?", R"(^(?:a\.b)?$)"},
        {"{x:n.y}", R"(^(?:x([^\/]+?)\.y)$)"},
    };
    for (const auto& c : cases) {
        auto parts = parse_pattern_string(c.pattern, pathname_options(), identity);
        ASSERT_TRUE(parts) << c.pattern << ": " << parts.error();
        EXPECT_EQ(generate_regular_expression(*parts, pathname_options()), c.regexp) << c.pattern;
    }
}

}  // namespace
