#include "platform/standards/url.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::Url;

struct HrefCase {
    std::string input;
    std::optional<std::string> base;  // parsed first; must succeed
    std::optional<std::string> href;  // nullopt: parsing fails
};

// Parses every case, checks the serialisation or the failure, and checks that
// a successful result re-parses to itself (the parser's idempotence).
void expect_hrefs(const std::vector<HrefCase>& cases) {
    for (const auto& test : cases) {
        SCOPED_TRACE("input: " + test.input + (test.base ? "  base: " + *test.base : ""));
        std::optional<Url> base;
        if (test.base) {
            auto parsed_base = Url::parse(*test.base);
            ASSERT_TRUE(parsed_base.has_value()) << parsed_base.error();
            base = *parsed_base;
        }
        const auto url = Url::parse(test.input, base ? &*base : nullptr);
        if (!test.href) {
            EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->href(), *test.href);
        const auto again = Url::parse(url->href());
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(again->href(), url->href());
    }
}

const std::nullopt_t kFails = std::nullopt;
const std::nullopt_t kNoBase = std::nullopt;

TEST(UrlParse, SpecialSchemesAuthorityAndPorts) {
    expect_hrefs({
        {"https://example.com", kNoBase, "https://example.com/"},
        {"HTTPS://EXAMPLE.COM:443/a?b#c", kNoBase, "https://example.com/a?b#c"},
        {"  \t http://exa\nmple.com/\r\n ", kNoBase, "http://example.com/"},
        {"\x01http://example.com/\x1f", kNoBase, "http://example.com/"},
        {"http://example.com:8080/", kNoBase, "http://example.com:8080/"},
        {"http://example.com:0080/", kNoBase, "http://example.com/"},
        {"http://example.com:/", kNoBase, "http://example.com/"},
        {"ws://example.com:80/", kNoBase, "ws://example.com/"},
        {"wss://example.com:443", kNoBase, "wss://example.com/"},
        {"ftp://example.com:21/", kNoBase, "ftp://example.com/"},
        {"https://example.com:80/", kNoBase, "https://example.com:80/"},
        {"http://h:65535/", kNoBase, "http://h:65535/"},
        {"foo://h:80/", kNoBase, "foo://h:80/"},
        {"http://user:pass@example.com/", kNoBase, "http://user:pass@example.com/"},
        {"http://user:@example.com/", kNoBase, "http://user@example.com/"},
        {"http://:pass@example.com/", kNoBase, "http://:pass@example.com/"},
        {"http://a@b@example.com/", kNoBase, "http://a%40b@example.com/"},
        {"http://us er:p@ss:w@h/", kNoBase, "http://us%20er:p%40ss%3Aw@h/"},
        {"http://example.com\\a\\b", kNoBase, "http://example.com/a/b"},
        {"http:example.com/", kNoBase, "http://example.com/"},
        {"http:/example.com/", kNoBase, "http://example.com/"},
        {"http:\\\\example.com", kNoBase, "http://example.com/"},
        {"http:///example.com/", kNoBase, "http://example.com/"},
    });
}

TEST(UrlParse, HostFailures) {
    expect_hrefs({
        {"http://", kNoBase, kFails},
        {"http:///", kNoBase, kFails},
        {"https://exa mple.com", kNoBase, kFails},
        {"http://exa%20mple.com/", kNoBase, kFails},
        {"http://exa%2Fmple.com/", kNoBase, kFails},
        {"http://a<b/", kNoBase, kFails},
        {"http://a%zz/", kNoBase, kFails},
        {"http://a|b/", kNoBase, kFails},
        {"https://user@/", kNoBase, kFails},
        {"http://user:pass@/", kNoBase, kFails},
        {"http://:80/", kNoBase, kFails},
        {"http://h:65536/", kNoBase, kFails},
        {"http://h:99999999999999999999/", kNoBase, kFails},
        {"http://h:8a/", kNoBase, kFails},
        {"http://h:-1/", kNoBase, kFails},
        {"foo://ex ample/", kNoBase, kFails},
        {"foo://a^b/", kNoBase, kFails},
        {"file://ex ample/", kNoBase, kFails},
    });
}

TEST(UrlParse, Ipv4NumberForms) {
    expect_hrefs({
        {"http://0x7f.1/", kNoBase, "http://127.0.0.1/"},
        {"http://2130706433/", kNoBase, "http://127.0.0.1/"},
        {"http://0177.0.0.1/", kNoBase, "http://127.0.0.1/"},
        {"http://0x7F.0.0.0x1/", kNoBase, "http://127.0.0.1/"},
        {"http://4294967295", kNoBase, "http://255.255.255.255/"},
        {"http://0xffffffff", kNoBase, "http://255.255.255.255/"},
        {"http://192.168.257", kNoBase, "http://192.168.1.1/"},
        {"http://1.2.65535", kNoBase, "http://1.2.255.255/"},
        {"http://1.2.3.4.", kNoBase, "http://1.2.3.4/"},
        {"http://0x", kNoBase, "http://0.0.0.0/"},
        {"http://00000000000000000000000001/", kNoBase, "http://0.0.0.1/"},
        {"http://%31.%32.%33.%34/", kNoBase, "http://1.2.3.4/"},
        {"http://1.2.3.4.example/", kNoBase, "http://1.2.3.4.example/"},
        {"http://0xg/", kNoBase, "http://0xg/"},
        {"foo://0x7f.1/", kNoBase, "foo://0x7f.1/"},
        {"http://4294967296", kNoBase, kFails},
        {"http://256.0.0.1", kNoBase, kFails},
        {"http://1.2.3.4.5", kNoBase, kFails},
        {"http://1.2.3.09", kNoBase, kFails},
        {"http://foo.09", kNoBase, kFails},
        {"http://foo.0x", kNoBase, kFails},
        {"http://1.2.3.4..", kNoBase, "http://1.2.3.4../"},
        {"http://99999999999999999999999999/", kNoBase, kFails},
    });
}

TEST(UrlParse, Ipv6AndItsCanonicalForm) {
    expect_hrefs({
        {"http://[::1]:80/", kNoBase, "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]", kNoBase, "http://[::1]/"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", kNoBase, "http://[2001:db8::1:0:0:1]/"},
        {"http://[1:0:0:2:0:0:0:3]/", kNoBase, "http://[1:0:0:2::3]/"},
        {"http://[1:0::]", kNoBase, "http://[1::]/"},
        {"http://[::]", kNoBase, "http://[::]/"},
        {"http://[1:0:1:0:1:0:1:0]", kNoBase, "http://[1:0:1:0:1:0:1:0]/"},
        {"http://[0001:0002:0003:0004:0005:0006:0007:0008]", kNoBase, "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[::127.0.0.1]", kNoBase, "http://[::7f00:1]/"},
        {"http://[::ffff:192.168.0.1]:8080", kNoBase, "http://[::ffff:c0a8:1]:8080/"},
        {"http://[1:2:3:4:5:6:1.2.3.4]", kNoBase, "http://[1:2:3:4:5:6:102:304]/"},
        {"foo://[::1]/x", kNoBase, "foo://[::1]/x"},
        {"http://[::1", kNoBase, kFails},
        {"http://[::1]x/", kNoBase, kFails},
        {"http://[1:2:3:4:5:6:7:8:9]", kNoBase, kFails},
        {"http://[1:2:3:4:5:6:7]", kNoBase, kFails},
        {"http://[1::2::3]", kNoBase, kFails},
        {"http://[:1]", kNoBase, kFails},
        {"http://[1:]", kNoBase, kFails},
        {"http://[12345::]", kNoBase, kFails},
        {"http://[g::1]", kNoBase, kFails},
        {"http://[::01.2.3.4]", kNoBase, kFails},
        {"http://[::1.2.3]", kNoBase, kFails},
        {"http://[::1.2.3.256]", kNoBase, kFails},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]", kNoBase, kFails},
    });
}

TEST(UrlParse, DomainToAscii) {
    expect_hrefs({
        {"http://B\xC3\xBC" "cher.example/", kNoBase, "http://xn--bcher-kva.example/"},
        {"http://fa\xC3\x9F.de/", kNoBase, "http://xn--fa-hia.de/"},
        {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", kNoBase, "http://ex.com/"},  // full-width "EX"
        {"http://example\xE3\x80\x82" "com/", kNoBase, "http://example.com/"},  // ideographic full stop
        {"http://ex%61mple.com/", kNoBase, "http://example.com/"},
        {"http://%F0%9F%92%A9.la/", kNoBase, "http://xn--ls8h.la/"},
        {"http://XN--BCHER-KVA.Example/", kNoBase, "http://xn--bcher-kva.example/"},
        {"http://a..b/", kNoBase, "http://a..b/"},
        {"http://-x-.example/", kNoBase, "http://-x-.example/"},
        {"http://\xC3\xBC-.example/", kNoBase, "http://xn----dha.example/"},
        // An ASCII domain is kept lower-cased even where ToASCII would refuse
        // it (web-platform-tests' urltestdata), but not a non-ASCII one.
        {"http://a.b.c.xn--pokxncvks", kNoBase, "http://a.b.c.xn--pokxncvks/"},
        {"http://10.0.0.xn--pokxncvks", kNoBase, "http://10.0.0.xn--pokxncvks/"},
        {"http://a.b.c.XN--pokxncvks", kNoBase, "http://a.b.c.xn--pokxncvks/"},
        {"http://a.b.c.Xn--pokxncvks", kNoBase, "http://a.b.c.xn--pokxncvks/"},
        {"http://10.0.0.XN--pokxncvks", kNoBase, "http://10.0.0.xn--pokxncvks/"},
        {"http://10.0.0.xN--pokxncvks", kNoBase, "http://10.0.0.xn--pokxncvks/"},
        {"file://xn--/p", kNoBase, "file://xn--/p"},
        {"https://xn--/", kNoBase, "https://xn--/"},
        {"http://xn--/", kNoBase, "http://xn--/"},
        {"http://xn--a.example/", kNoBase, "http://xn--a.example/"},
        {"http://%58n--A.example/", kNoBase, "http://xn--a.example/"},
        {"http://xn--a.\xC3\xBC/", kNoBase, kFails},
        {"http://xn--a%25.example/", kNoBase, kFails},  // a forbidden code point still fails
        {"http://%C2%AD/", kNoBase, kFails},  // maps to nothing
        {"http://a\xE2\x80\x8D" "b/", kNoBase, kFails},  // joiner outside its context
        {"http://%FF/", kNoBase, kFails},
    });
}

TEST(UrlParse, PathsAndPercentEncodeSets) {
    expect_hrefs({
        {"http://h/a/./b/../c", kNoBase, "http://h/a/c"},
        {"http://h/a/%2e%2E/b", kNoBase, "http://h/b"},
        {"http://h/a/.%2e", kNoBase, "http://h/"},
        {"http://h/a/%2E", kNoBase, "http://h/a/"},
        // Every spelling of a dot segment, in either case, is one.
        {"https://eu.example.com/guide/%2e./admin", kNoBase, "https://eu.example.com/admin"},
        {"https://eu.example.com/guide/.%2E/admin", kNoBase, "https://eu.example.com/admin"},
        {"https://eu.example.com/guide/%2E%2e/admin", kNoBase, "https://eu.example.com/admin"},
        {"https://eu.example.com/guide/%2E/admin", kNoBase, "https://eu.example.com/guide/admin"},
        {"http://h/a/%2E.", kNoBase, "http://h/"},
        {"http://h/a/.%2e%2e/b", kNoBase, "http://h/a/.%2e%2e/b"},  // three dots are a name
        {"http://h/a/%252e/b", kNoBase, "http://h/a/%252e/b"},
        {"http://h/a/b/..", kNoBase, "http://h/a/"},
        {"http://h/../../x", kNoBase, "http://h/x"},
        {"http://h/a/..?q", kNoBase, "http://h/?q"},
        {"http://h/a/...", kNoBase, "http://h/a/..."},
        {"http://h//a//", kNoBase, "http://h//a//"},
        {"http://h/a b<c>\"d`e{f}g^h|i", kNoBase, "http://h/a%20b%3Cc%3E%22d%60e%7Bf%7Dg%5Eh|i"},
        {"http://h/\xC3\xBC", kNoBase, "http://h/%C3%BC"},
        {"http://h/%zz%4", kNoBase, "http://h/%zz%4"},
        {"http://h/\xFF", kNoBase, "http://h/%EF%BF%BD"},  // invalid UTF-8 is read as U+FFFD
        {"http://h/?a b'c\"<>`", kNoBase, "http://h/?a%20b%27c%22%3C%3E`"},
        {"foo://h/?a b'c", kNoBase, "foo://h/?a%20b'c"},
        {"http://h/?\xC3\xBC", kNoBase, "http://h/?%C3%BC"},
        {"http://h/#a b`<>\"", kNoBase, "http://h/#a%20b%60%3C%3E%22"},
        {"http://h/#\xC3\xBC#x?y", kNoBase, "http://h/#%C3%BC#x?y"},
        {"http://h/a\x01?b\x01#c\x01" "d", kNoBase, "http://h/a%01?b%01#c%01d"},
    });
}

TEST(UrlParse, RelativeReferences) {
    const std::string base = "http://h/a/b?q#f";
    expect_hrefs({
        {"c", base, "http://h/a/c"},
        {"../c", base, "http://h/c"},
        {"./", base, "http://h/a/"},
        {"/c", base, "http://h/c"},
        {"?x", base, "http://h/a/b?x"},
        {"#y", base, "http://h/a/b?q#y"},
        {"", base, "http://h/a/b?q"},
        {"//other/x", base, "http://other/x"},
        {"\\\\other\\x", base, "http://other/x"},
        {"http:c", base, "http://h/a/c"},
        {"https:c", base, "https://c/"},
        {"https://x/", base, "https://x/"},
        {"foo:bar", base, "foo:bar"},
        {"c", kNoBase, kFails},
        {"/c", kNoBase, kFails},
        {"#frag", std::string("about:blank"), "about:blank#frag"},
        {"x", std::string("about:blank"), kFails},
        {"x", std::string("foo://h/a/b"), "foo://h/a/x"},
    });
}

TEST(UrlParse, OpaquePathsAndNonSpecialSchemes) {
    expect_hrefs({
        {"data:text/plain,a b", kNoBase, "data:text/plain,a b"},
        {"data:x ?y", kNoBase, "data:x%20?y"},
        {"data:x #y", kNoBase, "data:x%20#y"},
        {"data:a\x01\xC3\xBC", kNoBase, "data:a%01%C3%BC"},
        {"mailto:Joe@Example.COM", kNoBase, "mailto:Joe@Example.COM"},
        {"about:blank", kNoBase, "about:blank"},
        {"javascript:alert(1)", kNoBase, "javascript:alert(1)"},
        {"blob:https://example.com/uuid", kNoBase, "blob:https://example.com/uuid"},
        {"foo://host/path", kNoBase, "foo://host/path"},
        {"foo://", kNoBase, "foo://"},
        {"foo:/a/../b", kNoBase, "foo:/b"},
        {"foo:/.//not-a-host/", kNoBase, "foo:/.//not-a-host/"},
        {"foo://EXAMPLE/", kNoBase, "foo://EXAMPLE/"},
        {"foo://\xC3\xBC/", kNoBase, "foo://%C3%BC/"},
        {"foo://h\\x", kNoBase, kFails},
        {"morvane-app://localhost/index.html", kNoBase, "morvane-app://localhost/index.html"},
        {"1http://x/", kNoBase, kFails},
    });
}

TEST(UrlParse, FileUrlsAndDriveLetters) {
    expect_hrefs({
        {"file:///etc/passwd", kNoBase, "file:///etc/passwd"},
        {"file:/etc/passwd", kNoBase, "file:///etc/passwd"},
        {"file:etc", kNoBase, "file:///etc"},
        {"file://localhost/etc", kNoBase, "file:///etc"},
        {"file://host/share", kNoBase, "file://host/share"},
        {"file://EXAMPLE.com/", kNoBase, "file://example.com/"},
        {"file://[::1]/", kNoBase, "file://[::1]/"},
        {"file:///C:/a/../..", kNoBase, "file:///C:/"},
        {"file:c:\\a", kNoBase, "file:///c:/a"},
        {"file://C|/x", kNoBase, "file:///C:/x"},
        {"/x", std::string("file:///C:/a/b"), "file:///C:/x"},
        {"..", std::string("file:///C:/a/b"), "file:///C:/"},
        {"c", std::string("file:///a/b"), "file:///a/c"},
        {"file:", std::string("file:///a/b?q"), "file:///a/b?q"},
        {"?x", std::string("file:///a/b?q"), "file:///a/b?x"},
        {"/d:/x", std::string("file:///C:/a/b"), "file:///d:/x"},
        {"//h/x", std::string("file:///a/b"), "file://h/x"},
    });
}

// A URL's parts, as read through the accessors.
struct Parts {
    std::string input;
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> port_or_default;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string search;
    std::string hash;
};

TEST(UrlParse, ExposesItsParts) {
    const std::vector<Parts> cases = {
        {"https://u:p@Example.com:8443/a/b?x=1#frag", "https", "u", "p", "example.com", 8443, 8443,
         "/a/b", "x=1", "frag", "?x=1", "#frag"},
        {"https://example.com", "https", "", "", "example.com", std::nullopt, 443, "/", std::nullopt,
         std::nullopt, "", ""},
        {"http://example.com/?#", "http", "", "", "example.com", std::nullopt, 80, "/", "", "", "", ""},
        {"morvane-app://localhost/index.html?x#y", "morvane-app", "", "", "localhost", std::nullopt,
         std::nullopt, "/index.html", "x", "y", "?x", "#y"},
        {"data:text/html,hi", "data", "", "", std::nullopt, std::nullopt, std::nullopt, "text/html,hi",
         std::nullopt, std::nullopt, "", ""},
        {"file:///tmp/x", "file", "", "", "", std::nullopt, std::nullopt, "/tmp/x", std::nullopt,
         std::nullopt, "", ""},
        {"foo:/p", "foo", "", "", std::nullopt, std::nullopt, std::nullopt, "/p", std::nullopt,
         std::nullopt, "", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        const auto url = Url::parse(test.input);
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->scheme(), test.scheme);
        EXPECT_EQ(url->username(), test.username);
        EXPECT_EQ(url->password(), test.password);
        EXPECT_EQ(url->host(), test.host);
        EXPECT_EQ(url->port(), test.port);
        EXPECT_EQ(url->port_or_default(), test.port_or_default);
        EXPECT_EQ(url->path(), test.path);
        EXPECT_EQ(url->query(), test.query);
        EXPECT_EQ(url->fragment(), test.fragment);
        EXPECT_EQ(url->search(), test.search);
        EXPECT_EQ(url->hash(), test.hash);
        EXPECT_EQ(url->has_opaque_path(), test.scheme == "data");
    }
}

TEST(UrlOrigin, TupleOpaqueAndBlobOrigins) {
    struct Case {
        std::string input;
        std::string origin;
        std::string scheme_host_port;
    };
    const std::vector<Case> cases = {
        {"https://EXAMPLE.com:443/x?y#z", "https://example.com", "https://example.com"},
        {"https://example.com:8443/", "https://example.com:8443", "https://example.com:8443"},
        {"http://[::1]:8080/", "http://[::1]:8080", "http://[::1]:8080"},
        {"ws://h/", "ws://h", "ws://h"},
        {"wss://h:444/", "wss://h:444", "wss://h:444"},
        {"ftp://h:21/", "ftp://h", "ftp://h"},
        {"blob:https://example.com:444/id", "https://example.com:444", ""},
        {"blob:http://h/id", "http://h", ""},
        {"blob:ftp://h/id", "null", ""},
        {"blob:blob:https://h/id", "null", ""},
        {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", "null", ""},
        {"data:text/html,hi", "null", ""},
        {"about:blank", "null", ""},
        {"file:///tmp/x", "null", "file://"},
        {"morvane-app://localhost/index.html?x#y", "null", "morvane-app://localhost"},
        {"morvane-ipc://localhost:9/leave", "null", "morvane-ipc://localhost:9"},
        {"foo:/p", "null", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        const auto url = Url::parse(test.input);
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->origin(), test.origin);
        EXPECT_EQ(url->scheme_host_port(), test.scheme_host_port);
    }
}

TEST(UrlEquality, ComparesSerialisations) {
    const auto a = Url::parse("HTTP://Example.COM:80/a/../b");
    const auto b = Url::parse("http://example.com/b");
    const auto c = Url::parse("http://example.com/b#f");
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(*a == *b);
    EXPECT_FALSE(*a == *c);
}

TEST(PercentDecode, DecodesWellFormedEscapesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%41", "A"},
        {"%4", "%4"},
        {"a%2", "a%2"},
        {"%%41", "%A"},
        {"%zz%4g", "%zz%4g"},
        {"%c3%BC", "\xC3\xBC"},
        {"%00", std::string(1, '\0')},
        {"%ff", "\xFF"},
        {"+", "+"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(platform::percent_decode(input), expected) << input;
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\x80", fffd},
        {"\xFF", fffd},
        {"\xC3", fffd},
        {"\xE2\x82", fffd},
        {"\xE2\x82" "A", fffd + "A"},
        {"\xF0\x9F\x98x", fffd + "x"},
        {"\xC0\xAF", fffd + fffd},                    // overlong lead
        {"\xE0\x80\xAF", fffd + fffd + fffd},         // overlong three-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},         // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"a\xC3\xC3\xBC", "a" + fffd + "\xC3\xBC"},   // the breaking byte starts anew
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(platform::utf8_lossy(input), expected) << testing::PrintToString(input);
    }
}

TEST(FormUrlencoded, SplitsDecodesAndSkipsEmptyPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"&&a&=x&", {{"a", ""}, {"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=%41%zz%4", {{"a", "A%zz%4"}}},
        {"%2B=%26%3D", {{"+", "&="}}},
        {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
        {"k=%C3%BC&k=2", {{"k", "\xC3\xBC"}, {"k", "2"}}},
        {"", {}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(platform::parse_form_urlencoded(input), expected) << input;
    }
}

}  // namespace
