// The command bridge's wire rules and the backend's download proposal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/bridge_protocol.hpp"
#include "platform/desktop/download_destination.hpp"

namespace {

using platform::Bytes;
using platform::Caller;
using platform::gtk::classify_caller;

struct CallerCase {
    const char* name;
    std::optional<std::string> origin;
    std::string main_frame;
    bool local;
    std::string address;
};

TEST(ClassifyCaller, JudgesTheFrameThatCalls) {
    const std::vector<CallerCase> cases = {
        {"local page", "morvane-app://localhost", "morvane-app://localhost/index.html", true, ""},
        {"local page inside a remote main frame", "morvane-app://localhost", "https://eu.tessary.cloud/", true, ""},
        {"command scheme origin", "morvane-ipc://localhost", "morvane-app://localhost/", true, ""},
        {"main frame keeps its full address", "https://eu.tessary.cloud", "https://eu.tessary.cloud/guide/?patients",
         false, "https://eu.tessary.cloud/guide/?patients"},
        {"default port spelled out", "https://eu.tessary.cloud", "https://eu.tessary.cloud:443/a#x", false,
         "https://eu.tessary.cloud/a#x"},
        {"loopback with port", "http://127.0.0.1:5199", "http://127.0.0.1:5199/app", false,
         "http://127.0.0.1:5199/app"},
        {"same host, other port", "http://127.0.0.1:5199", "http://127.0.0.1/app", false, "http://127.0.0.1:5199/"},
        {"cross-origin frame in an allowed page", "https://evil.invalid", "https://eu.tessary.cloud/guide/", false,
         "https://evil.invalid/"},
        {"allowed frame in a foreign page", "https://eu.tessary.cloud", "https://evil.invalid/", false,
         "https://eu.tessary.cloud/"},
        {"local-looking frame is not local by its main frame", "https://evil.invalid",
         "morvane-app://localhost/index.html", false, "https://evil.invalid/"},
        {"sandboxed frame", "null", "morvane-app://localhost/index.html", false, "null"},
        {"opaque main frame with an opaque caller", "null", "data:text/html,x", false, "null"},
        {"no Origin header", std::nullopt, "morvane-app://localhost/index.html", false, "null"},
        {"empty Origin header", "", "https://eu.tessary.cloud/", false, "null"},
        {"unparsable main frame", "https://eu.tessary.cloud", "", false, "https://eu.tessary.cloud/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string_view> origin;
        if (c.origin) {
            origin = *c.origin;
        }
        const Caller caller = classify_caller(origin, c.main_frame);
        EXPECT_EQ(caller.local, c.local);
        EXPECT_EQ(caller.address, c.address);
    }
}

TEST(CommandName, IsThePercentDecodedPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/leave_answer", "leave_answer"},
        {"/Leave", "Leave"},
        {"/a%20b%2F%C3%BC%3Fx", "a b/\xC3\xBC?x"},
        {"/%ZZ", "%ZZ"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(platform::gtk::command_name_from_path(path), name) << path;
    }
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(DecodeArguments, TextIsJsonAndNoTypeIsBytes) {
    auto object = platform::gtk::decode_arguments("leave_answer", "text/plain;charset=UTF-8",
                                                  bytes_of(R"({"request":3,"unsaved":true})"));
    ASSERT_TRUE(object) << object.error();
    const auto& json = std::get<nlohmann::json>(*object);
    EXPECT_EQ(json.at("request"), 3);
    EXPECT_EQ(json.at("unsaved"), true);

    auto null_value = platform::gtk::decode_arguments("x", "TEXT/PLAIN", bytes_of("null"));
    ASSERT_TRUE(null_value);
    EXPECT_TRUE(std::get<nlohmann::json>(*null_value).is_null());

    const Bytes payload = {0x00, 0xFF, 0x7B, 0x22};  // not UTF-8, starts like JSON: still bytes
    const std::vector<std::optional<std::string_view>> byte_types = {std::nullopt, "", "application/octet-stream"};
    for (const auto& type : byte_types) {
        auto bytes = platform::gtk::decode_arguments("model", type, payload);
        ASSERT_TRUE(bytes) << type.value_or("(none)");
        EXPECT_EQ(std::get<Bytes>(*bytes), payload);
    }
}

TEST(DecodeArguments, RefusesWhatIsNeitherJsonNorBytes) {
    struct Case {
        std::string type;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"text/plain;charset=UTF-8", "{\"a\":", "invalid args for command `leave`: the arguments are not JSON"},
        {"text/plain;charset=UTF-8", "", "invalid args for command `leave`: the arguments are not JSON"},
        {"application/x-www-form-urlencoded", "a=1",
         "invalid args for command `leave`: unsupported payload type application/x-www-form-urlencoded"},
    };
    for (const auto& c : cases) {
        auto args = platform::gtk::decode_arguments("leave", c.type, bytes_of(c.body));
        ASSERT_FALSE(args) << c.type << " " << c.body;
        EXPECT_EQ(args.error(), c.error);
    }
}

std::optional<std::string> header(const platform::SchemeResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

TEST(BridgeAnswers, CarryKindStatusAndCallerOrigin) {
    struct Case {
        const char* kind;
        platform::SchemeResponse response;
        int status;
        std::string content_type;
        Bytes body;
    };
    const Bytes raw = {0, 1, 2, 255, 0};
    const std::vector<Case> cases = {
        {"null", platform::gtk::null_answer("morvane-app://localhost"), 200, "application/json", bytes_of("null")},
        {"bytes", platform::gtk::bytes_answer("morvane-app://localhost", raw), 200, "application/octet-stream", raw},
        {"error", platform::gtk::error_answer("morvane-app://localhost", "Command x not found"), 400,
         "text/plain; charset=utf-8", bytes_of("Command x not found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.response.status, c.status);
        EXPECT_EQ(header(c.response, "Content-Type"), c.content_type);
        EXPECT_EQ(header(c.response, "Access-Control-Allow-Origin"), "morvane-app://localhost");
        EXPECT_EQ(header(c.response, "Cache-Control"), "no-store");
        EXPECT_EQ(c.response.body, c.body);
    }
    // A sandboxed caller may read its refusal.
    EXPECT_EQ(header(platform::gtk::error_answer("null", "no"), "Access-Control-Allow-Origin"), "null");
}

TEST(BridgeTexts, AreTheShellsOwnWords) {
    EXPECT_EQ(platform::gtk::not_allowed_text("sign_in"), "Command sign_in not allowed by ACL");
    EXPECT_EQ(platform::gtk::not_found_text("Leave"), "Command Leave not found");
}

TEST(ProposedDestination, KeepsTheSuggestedNameInsideTheFolder) {
    const std::filesystem::path downloads = "/home/u/Downloads";
    const std::filesystem::path home = "/home/u";
    struct Case {
        std::optional<std::filesystem::path> folder;
        std::string suggested;
        std::filesystem::path expected;
    };
    const std::vector<Case> cases = {
        {downloads, "plan.mvp", downloads / "plan.mvp"},
        {std::nullopt, "plan.mvp", home / "plan.mvp"},
        {downloads, "r\xC3\xA9sum\xC3\xA9 1.pdf", downloads / "r\xC3\xA9sum\xC3\xA9 1.pdf"},
        {downloads, "../../.bashrc", downloads / ".._.._.bashrc"},
        {downloads, "/etc/passwd", downloads / "_etc_passwd"},
        {downloads, "", downloads / "download"},
        {downloads, ".", downloads / "download"},
        {downloads, "..", downloads / "download"},
    };
    for (const auto& c : cases) {
        const auto path = platform::proposed_destination(c.folder, home, c.suggested);
        EXPECT_EQ(path, c.expected) << c.suggested;
        EXPECT_EQ(path.parent_path(), c.folder.value_or(home)) << c.suggested;
    }
}

}  // namespace
