#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "brotli_fixture.hpp"
#include "shell/config/local_scheme.hpp"

namespace shell {
namespace {

using testing::brotli_compress;
using testing::bytes_of;
using testing::FixtureTable;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view origin = "morvane-app://localhost";
const Headers isolation = {{"Cross-Origin-Embedder-Policy", "require-corp"},
                           {"Cross-Origin-Opener-Policy", "same-origin"}};

const std::string index_page = "<!doctype html>\n<html><head><title>Morvane</title></head><body></body></html>\n";
const std::string script = "export const answer = 42;\n";
const std::string stylesheet = "body { margin: 0 }\n";
const std::string catalogue = "{\"implants\":[]}";
const std::string notes = "just some words";
const std::string docs_index = "<p>docs</p>";
const std::string about_page = "<html>about</html>";
const std::string wasm = std::string("\0asm\x01\0\0\0\x01\x04\x01\x60\0\0", 14);
const std::string woff2 = std::string("wOF2\0\x01\0\0\0\0\x10\0", 12);
const std::string webp = std::string("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0", 20);

FixtureTable product_like_table() {
    FixtureTable fixture;
    fixture.file("/index.html", index_page)
        .file("/assets/index-DL09qXeg.js", script)
        .file("/assets/index-CgDlQ_wH.css", stylesheet)
        .file("/library/implants.json", catalogue)
        .file("/engine.wasm", wasm)
        .file("/assets/geist-latin-wght-normal-BgDaEnEv.woff2", woff2)
        .file("/assets/design-guide-saUB-Zc1.webp", webp)
        .file("/notes.txt", notes)
        .file("/data.xyz", notes)
        .file("/docs/index.html", docs_index)
        .file("/about.html", about_page)
        // Several candidates for one name: the fallback order decides.
        .file("/page", "page itself")
        .file("/page.html", "<p>page as html</p>")
        .file("/page/index.html", "<p>page folder</p>")
        .file("/both.html", "<p>both as html</p>")
        .file("/both/index.html", "<p>both folder</p>")
        .file("/latin1.html", std::string("<p>caf\xE9</p>"))
        .stream("/broken.js", bytes_of("\x1b\xff\xff not a stream"));
    return fixture;
}

std::string body_text(const platform::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

Headers success_headers(std::string_view content_type) {
    Headers h = isolation;
    h.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    h.emplace_back("Content-Type", std::string(content_type));
    return h;
}

TEST(LocalScheme, AnswersEveryAddressFromTheTableWithIsolationHeaders) {
    FixtureTable fixture = product_like_table();
    const AssetTable table = fixture.table();
    const std::string local(origin);

    struct Case {
        std::string address;
        std::string body;
        std::string_view content_type;
    };
    const Case cases[] = {
        // The start page and client-side routes land on the index page, sniffed as HTML.
        {local + "/", index_page, "text/html"},
        {local, index_page, "text/html"},
        {local + "/patients", index_page, "text/html"},
        {local + "/patients/", index_page, "text/html"},
        {local + "/assets/", index_page, "text/html"},
        {local + "/missing.js", index_page, "text/html"},
        {local + "/index", index_page, "text/html"},
        {local + "/index.html", index_page, "text/html"},
        {local + "/index.html?tab=1#top", index_page, "text/html"},
        {local + "/index.html#frag?not-a-query", index_page, "text/html"},
        // A name ending in .svg is typed by its name, never sniffed.
        {local + "/missing.svg", index_page, "image/svg+xml"},
        // Exact keys; the percent-encoded hyphen names the same key; letter case does not.
        {local + "/assets/index-DL09qXeg.js", script, "text/javascript"},
        {local + "/assets/index%2DDL09qXeg.js", script, "text/javascript"},
        {local + "/assets/index%2dDL09qXeg.js?v=2", script, "text/javascript"},
        {local + "/Assets/index-DL09qXeg.js", index_page, "text/html"},
        {local + "/assets/index-CgDlQ_wH.css", stylesheet, "text/css"},
        {local + "/library/implants.json", catalogue, "application/json"},
        {local + "/engine.wasm", wasm, "application/wasm"},
        {local + "/engine.wasm/", wasm, "application/wasm"},
        {local + "//engine.wasm", wasm, "application/wasm"},
        {local + "/assets/geist-latin-wght-normal-BgDaEnEv.woff2", woff2, "application/font-woff"},
        {local + "/assets/design-guide-saUB-Zc1.webp", webp, "image/webp"},
        {local + "/notes.txt", notes, "text/plain"},
        {local + "/data.xyz", notes, "text/html"},
        // Fallbacks: as a page, as a folder's index.
        {local + "/about", about_page, "text/html"},
        {local + "/docs", docs_index, "text/html"},
        {local + "/docs/", docs_index, "text/html"},
        {local + "/page", "page itself", "text/html"},
        {local + "/both", "<p>both as html</p>", "text/html"},
        {local + "/both/", "<p>both as html</p>", "text/html"},
        // A stream that does not decompress falls through to the index page.
        {local + "/broken.js", index_page, "text/html"},
        // HTML is passed on as UTF-8 text, invalid sequences replaced.
        {local + "/latin1.html", "<p>caf\xEF\xBF\xBD</p>", "text/html"},
        // Another origin's address has no path here: it is the start page.
        {"http://127.0.0.1/engine.wasm", index_page, "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const platform::SchemeResponse r = answer_local_request(table, isolation, c.address, origin);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body_text(r), c.body);
        EXPECT_EQ(r.headers, success_headers(c.content_type));
    }
}

TEST(LocalScheme, NeverSendsAContentSecurityPolicy) {
    FixtureTable fixture = product_like_table();
    const AssetTable table = fixture.table();
    for (const char* path : {"/", "/engine.wasm", "/missing", "/about"}) {
        const auto r = answer_local_request(table, isolation, std::string(origin) + path, origin);
        for (const auto& [name, value] : r.headers) EXPECT_NE(name, "Content-Security-Policy") << path;
    }
}

TEST(LocalScheme, AccessControlNamesTheWebViewsOrigin) {
    FixtureTable fixture = product_like_table();
    const AssetTable table = fixture.table();
    const auto r = answer_local_request(table, isolation, "morvane-app://localhost/", "http://127.0.0.1:5199");
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin",
                                                                 "http://127.0.0.1:5199"}));
}

TEST(LocalScheme, FailsWithoutIsolationHeadersWhenEvenTheIndexPageIsMissing) {
    FixtureTable no_index;
    no_index.file("/engine.wasm", wasm);
    FixtureTable broken_index;
    broken_index.stream("/index.html", bytes_of("garbage"));
    const AssetTable tables[] = {no_index.table(), broken_index.table(), AssetTable{}};

    struct Case {
        std::string address;
        std::string body;
    };
    const Case cases[] = {
        {"morvane-app://localhost/", "asset not found: index.html"},
        {"morvane-app://localhost", "asset not found: index.html"},
        {"morvane-app://localhost/patients/", "asset not found: patients"},
        {"morvane-app://localhost/a%20b?x#y", "asset not found: a b"},
        {"morvane-app://localhost/%zz", "asset not found: %zz"},
        {"morvane-app://localhost/%FFx", "asset not found: \xEF\xBF\xBDx"},
        {"morvane-app://localhost//double", "asset not found: /double"},
        {"http://127.0.0.1/x", "asset not found: index.html"},
    };
    const Headers failure_headers = {{"Content-Type", "text/plain"},
                                     {"Access-Control-Allow-Origin", std::string(origin)}};
    for (const AssetTable& table : tables) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address);
            const auto r = answer_local_request(table, isolation, c.address, origin);
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(body_text(r), c.body);
            EXPECT_EQ(r.headers, failure_headers);
        }
    }
    // The engine itself is still served from the table without an index page.
    const auto r = answer_local_request(tables[0], isolation, "morvane-app://localhost/engine.wasm", origin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_text(r), wasm);
}

// Outside input never escapes the in-memory table and always gets an answer.
TEST(LocalScheme, HostileAddressesAreAnsweredWithTheIndexPage) {
    FixtureTable fixture = product_like_table();
    const AssetTable table = fixture.table();
    const std::string local(origin);
    const std::string cases[] = {
        "",
        "garbage",
        "%",
        local + "/%",
        local + "/%4",
        local + "/%G1",
        local + "/%E9%FF%C0%80",
        local + "/%ED%A0%80",  // an encoded surrogate
        local + "/../../../../etc/passwd",
        local + "/..%2F..%2Fetc%2Fpasswd",
        local + "/./index",
        local + std::string("/\0/engine.wasm", 14),
        local + "/index.html%00",
        local + "/" + std::string(1 << 20, 'a'),
        local + "/" + std::string(100'000, '/'),
        std::string(100'000, '%'),
        local + "/\xFF\xFE\xFD",
        local + "?" + std::string(1000, '#'),
    };
    for (const std::string& address : cases) {
        SCOPED_TRACE(address.substr(0, 60));
        const auto r = answer_local_request(table, isolation, address, origin);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(body_text(r), index_page);
    }
}

}  // namespace
}  // namespace shell
