// Compares our URL parser with Node.js's built-in URL class, an independent
// implementation of the same Standard, over a varied set of inputs.
#include "platform/standards/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Url;

struct OracleCase {
    std::string input;
    std::optional<std::string> base;
};

// Inputs where Node 20's parser predates a later change of the Standard (a
// space before "?" or "#" in an opaque path, "^" in a path, an ASCII domain
// that ToASCII refuses, such as "xn--", which is now kept lower-cased) are
// left out here; url_test.cpp covers them.
const std::vector<OracleCase> kCases = {
    {"https://example.com", {}},
    {"HTTPS://EXAMPLE.COM:443/a?b#c", {}},
    {"  http://exa\tmple.com/ ", {}},
    {"http://example.com:8080/p", {}},
    {"http://example.com:0080/", {}},
    {"http://example.com:/", {}},
    {"ws://example.com:80/chat", {}},
    {"wss://example.com:443", {}},
    {"ftp://example.com:21/file", {}},
    {"https://example.com:80/", {}},
    {"http://h:65535/", {}},
    {"http://h:65536/", {}},
    {"http://h:8a/", {}},
    {"foo://h:80/", {}},
    {"http://user:pass@example.com/", {}},
    {"http://user:@example.com/", {}},
    {"http://:pass@example.com/", {}},
    {"http://a@b@example.com/", {}},
    {"http://us er:p@ss:w@h/", {}},
    {"http://example.com\\a\\b", {}},
    {"http:example.com/", {}},
    {"http:\\\\example.com", {}},
    {"http://", {}},
    {"http:///", {}},
    {"https://exa mple.com", {}},
    {"http://exa%2Fmple.com/", {}},
    {"http://a%zz/", {}},
    {"https://user@/", {}},
    {"http://:80/", {}},
    {"http://0x7f.1/", {}},
    {"http://2130706433/", {}},
    {"http://0177.0.0.1/", {}},
    {"http://4294967295", {}},
    {"http://4294967296", {}},
    {"http://192.168.257", {}},
    {"http://1.2.3.4.", {}},
    {"http://1.2.3.4..", {}},
    {"http://0x", {}},
    {"http://256.0.0.1", {}},
    {"http://1.2.3.4.5", {}},
    {"http://1.2.3.09", {}},
    {"http://foo.0x", {}},
    {"http://1.2.3.4.example/", {}},
    {"http://%31.%32.%33.%34/", {}},
    {"foo://0x7f.1/", {}},
    {"http://[::1]:80/", {}},
    {"http://[0:0:0:0:0:0:0:1]", {}},
    {"http://[2001:DB8:0:0:1:0:0:1]/", {}},
    {"http://[1:0:0:2:0:0:0:3]/", {}},
    {"http://[1:0:1:0:1:0:1:0]", {}},
    {"http://[::127.0.0.1]", {}},
    {"http://[::ffff:192.168.0.1]:8080", {}},
    {"http://[1::2::3]", {}},
    {"http://[::01.2.3.4]", {}},
    {"http://[1:2:3:4:5:6:7:8:9]", {}},
    {"foo://[::1]/x", {}},
    {"http://B\xC3\xBC" "cher.example/", {}},
    {"http://fa\xC3\x9F.de/", {}},
    {"http://example\xE3\x80\x82" "com/", {}},
    {"http://ex%61mple.com/", {}},
    {"http://\xF0\x9F\x92\xA9.la/", {}},
    {"http://XN--BCHER-KVA.Example/", {}},
    {"http://a..b/", {}},
    {"http://%C2%AD/", {}},
    {"http://h/a/./b/../c", {}},
    {"http://h/a/%2e%2E/b", {}},
    {"http://h/a/.%2e", {}},
    {"https://eu.example.com/guide/%2e./admin", {}},
    {"https://eu.example.com/guide/.%2E/admin", {}},
    {"https://eu.example.com/guide/%2E/admin", {}},
    {"http://h/a/%2E.", {}},
    {"http://h/a/.%2e%2e/b", {}},
    {"http://h/a/b/..", {}},
    {"http://h/../../x", {}},
    {"http://h//a//", {}},
    {"http://h/a b<c>\"d`e{f}g|i", {}},
    {"http://h/\xC3\xBC", {}},
    {"http://h/%zz%4", {}},
    {"http://h/?a b'c\"<>`", {}},
    {"foo://h/?a b'c", {}},
    {"http://h/#a b`<>\"", {}},
    {"http://h/#\xC3\xBC#x?y", {}},
    {"c", "http://h/a/b?q#f"},
    {"../c", "http://h/a/b?q#f"},
    {"?x", "http://h/a/b?q#f"},
    {"#y", "http://h/a/b?q#f"},
    {"", "http://h/a/b?q#f"},
    {"//other/x", "http://h/a/b?q#f"},
    {"http:c", "http://h/a/b?q#f"},
    {"https:c", "http://h/a/b?q#f"},
    {"c", {}},
    {"#frag", "about:blank"},
    {"x", "about:blank"},
    {"data:text/plain,a b", {}},
    {"data:text/html,<b>hi</b>", {}},
    {"mailto:Joe@Example.COM", {}},
    {"about:blank", {}},
    {"about:blank#x", {}},
    {"javascript:alert(1)", {}},
    {"blob:https://example.com/uuid", {}},
    {"blob:https://example.com:444/uuid", {}},
    {"blob:ftp://h/x", {}},
    {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", {}},
    {"foo://host/path?q#f", {}},
    {"foo://", {}},
    {"foo:/a/../b", {}},
    {"foo:/.//not-a-host/", {}},
    {"foo://EXAMPLE/", {}},
    {"foo://\xC3\xBC/", {}},
    {"foo://ex ample/", {}},
    {"morvane-app://localhost/index.html?x#y", {}},
    {"morvane-ipc://localhost/leave", {}},
    {"file:///etc/passwd", {}},
    {"file:/etc/passwd", {}},
    {"file://localhost/etc", {}},
    {"file://host/share", {}},
    {"file:///C:/a/../..", {}},
    {"file:c:\\a", {}},
    {"file://C|/x", {}},
    {"/x", "file:///C:/a/b"},
    {"..", "file:///C:/a/b"},
    {"file:", "file:///a/b?q"},
    {"//h/x", "file:///a/b"},
};

// Reads the cases from argv[2] and writes one result per case to argv[3].
constexpr const char* kOracleScript = R"js(
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const results = cases.map(([input, base]) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return { href: u.href, origin: u.origin, protocol: u.protocol, username: u.username,
             password: u.password, hostname: u.hostname, port: u.port,
             pathname: u.pathname, search: u.search, hash: u.hash };
  } catch (e) {
    return null;
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(results));
)js";

// A temporary folder that goes away with the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "morvane-url-oracle-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

json our_result(const OracleCase& test) {
    std::optional<Url> base;
    if (test.base) {
        auto parsed = Url::parse(*test.base);
        if (!parsed) return nullptr;
        base = *parsed;
    }
    const auto url = Url::parse(test.input, base ? &*base : nullptr);
    if (!url) return nullptr;
    return {
        {"href", url->href()},
        {"origin", url->origin()},
        {"protocol", url->scheme() + ":"},
        {"username", url->username()},
        {"password", url->password()},
        {"hostname", url->host().value_or("")},
        {"port", url->port() ? std::to_string(*url->port()) : ""},
        {"pathname", url->path()},
        {"search", url->search()},
        {"hash", url->hash()},
    };
}

TEST(UrlNodeOracle, AgreesWithNodeOnEveryPart) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path script = dir.path() / "oracle.js";
    const fs::path cases_file = dir.path() / "cases.json";
    const fs::path results_file = dir.path() / "results.json";

    json cases = json::array();
    for (const auto& test : kCases) {
        cases.push_back({test.input, test.base ? json(*test.base) : json(nullptr)});
    }
    std::ofstream(script) << kOracleScript;
    std::ofstream(cases_file) << cases.dump();
    // The paths come from mkdtemp: no quoting hazards beyond the quotes here.
    const std::string command = "node '" + script.string() + "' '" + cases_file.string() + "' '" +
                                results_file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream results_stream(results_file);
    const json results = json::parse(std::string(std::istreambuf_iterator<char>(results_stream), {}));
    ASSERT_EQ(results.size(), kCases.size());
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        SCOPED_TRACE("input: " + kCases[i].input + (kCases[i].base ? "  base: " + *kCases[i].base : ""));
        EXPECT_EQ(our_result(kCases[i]).dump(1), results[i].dump(1));
    }
}

}  // namespace
