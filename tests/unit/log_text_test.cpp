// Text from a feed, a package or a server as it is written into one line of
// standard error: escaped, bounded, and addresses without their secrets.
#include "platform/log_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::string ellipsis = "\xE2\x80\xA6";

TEST(LoggableText, EscapesControlsAndBoundsTheLength) {
    const std::string megabyte(1 << 20, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", "1.0.800", "1.0.800"},
        {"line feed", "1.0.800\nMorvane: fake line", "1.0.800\\nMorvane: fake line"},
        {"carriage return", "1.0.800\rMorvane: over it", "1.0.800\\rMorvane: over it"},
        {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"tab, nul and delete", "a\tb\0c\x7f"s, "a\\tb\\x00c\\x7f"},
        {"C1 control sequence introducer", "a\xC2\x9B" "2Jb", "a\\u009b2Jb"},
        {"invalid UTF-8", "caf\xE9 \xFF\xC3", "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid UTF-8 stays", "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a backslash stays", "C:\\new", "C:\\new"},
        {"exactly the bound", std::string(256, 'v'), std::string(256, 'v')},
        {"one byte over", std::string(257, 'v'), std::string(253, 'v') + ellipsis},
        {"a megabyte", megabyte, std::string(253, 'a') + ellipsis},
        {"a megabyte of line feeds", std::string(1 << 20, '\n'), [] {
             std::string escaped;
             for (int i = 0; i < 126; ++i) escaped += "\\n";
             return escaped + ellipsis;
         }()},
        // Cut between characters, never inside one or inside an escape.
        {"two-byte characters", [] {
             std::string text;
             for (int i = 0; i < 200; ++i) text += "\xC3\xA9";
             return text;
         }(), [] {
             std::string text;
             for (int i = 0; i < 126; ++i) text += "\xC3\xA9";
             return text + ellipsis;
         }()},
        {"an escape at the cut", std::string(252, 'v') + "\x1b" + "tail", std::string(252, 'v') + ellipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cleaned = platform::loggable_text(c.text);
        EXPECT_EQ(cleaned, c.expected);
        EXPECT_LE(cleaned.size(), platform::loggable_text_bytes);
        EXPECT_EQ(platform::loggable_text(cleaned), cleaned) << "cleaning twice changes nothing";
    }
    EXPECT_EQ(platform::loggable_text("1.0.800-rc.1+build.5", 10), "1.0.800" + ellipsis);
}

TEST(LoggableAddress, KeepsSchemeHostPortAndPathOnly) {
    struct Case {
        std::string address;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://user:secret@downloads.example:8443/morvane/pkg.tar.gz?token=abc&expires=9#part",
         "https://downloads.example:8443/morvane/pkg.tar.gz"},
        {"http://127.0.0.1:39001/releases/morvane.tar.gz", "http://127.0.0.1:39001/releases/morvane.tar.gz"},
        {"https://downloads.example/a%0Ab/%1B[2J", "https://downloads.example/a%0Ab/%1B[2J"},
        {"blob:morvane-app://localhost/8f1d2c", "blob:morvane-app://localhost/8f1d2c"},
        {"https://downloads.example/"s + std::string(1 << 20, 'p') + "?q",
         "https://downloads.example/" + std::string(253 - 26, 'p') + ellipsis},
    };
    for (const auto& c : cases) {
        const auto url = platform::Url::parse(c.address);
        ASSERT_TRUE(url) << c.address.substr(0, 80);
        EXPECT_EQ(platform::loggable_address(*url), c.expected) << c.address.substr(0, 80);
    }
}

}  // namespace
