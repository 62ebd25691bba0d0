// The command bridge's caller rules, its reading of calls, and the backend's download proposal.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/download_destination.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "shell/config/app_context.hpp"
#include "shell/config/build_settings.hpp"
#include "shell/config/grants.hpp"

namespace {

using platform::Bytes;
using platform::Caller;
using platform::gtk::classify_caller;
using platform::gtk::FrameReport;

std::shared_ptr<const shell::AppContext> built_context() {
    static const auto context = [] {
        auto built = shell::build_app_context(shell::AssetTable{});
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
        return std::make_shared<const shell::AppContext>(std::move(*built));
    }();
    return context;
}

// The caller kind, then whether the real grants admit `leave_answer` from it
// in window "main". Every row holds alike for the top window and a child frame.
TEST(ClassifyCaller, JudgesTheFrameThatCalls) {
    enum class Kind { refused, local, remote };
    struct Case {
        const char* name;
        std::string address;
        bool opaque;
        Kind kind;
        std::string remote_address;
        bool admitted;
    };
    const std::string eu = shell::build_settings::eu_origin;
    const std::vector<Case> cases = {
        {"local page", "morvane-app://localhost/index.html", false, Kind::local, "", true},
        {"local page, any path, query and fragment", "morvane-app://localhost/a/b?x=1#y", false, Kind::local, "", true},
        {"local scheme, another host", "morvane-app://other/index.html", false, Kind::remote,
         "morvane-app://other/index.html", false},
        {"local scheme and host, another port", "morvane-app://localhost:8080/", false, Kind::remote,
         "morvane-app://localhost:8080/", false},
        {"service page keeps its full address", eu + "/guide/?patients", false, Kind::remote, eu + "/guide/?patients",
         true},
        {"service page, default port spelled out", eu + ":443/guide/#x", false, Kind::remote, eu + "/guide/#x", true},
        {"service origin outside /guide/", eu + "/", false, Kind::remote, eu + "/", false},
        {"plain http", "http://127.0.0.1:5199/guide/", false, Kind::remote, "http://127.0.0.1:5199/guide/", false},
        {"blob document of the local page", "blob:morvane-app://localhost/6f1c2d4e-0000-4000-8000-000000000000",
         false, Kind::refused, "", false},
        {"blob document of a service page", "blob:" + eu + "/6f1c2d4e-0000-4000-8000-000000000000", false,
         Kind::refused, "", false},
        {"about:blank", "about:blank", false, Kind::refused, "", false},
        {"about:srcdoc", "about:srcdoc", false, Kind::refused, "", false},
        {"data document", "data:text/html,<script>1</script>", false, Kind::refused, "", false},
        {"sandboxed frame at the local address", "morvane-app://localhost/index.html", true, Kind::refused, "", false},
        {"sandboxed frame at a service page", eu + "/guide/", true, Kind::refused, "", false},
        {"sandboxed srcdoc frame", "about:srcdoc", true, Kind::refused, "", false},
        {"no address", "", false, Kind::refused, "", false},
        {"unparsable address", "not a url", false, Kind::refused, "", false},
        {"address beyond the bound", "morvane-app://localhost/?" + std::string(65 * 1024, 'a'), false, Kind::refused,
         "", false},
    };
    const auto context = built_context();
    for (const auto& c : cases) {
        for (const bool main_frame : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (main_frame ? " (top window)" : " (child frame)"));
            const std::optional<Caller> caller = classify_caller(FrameReport{c.address, main_frame, c.opaque});
            ASSERT_EQ(caller.has_value(), c.kind != Kind::refused);
            if (!caller) continue;
            EXPECT_EQ(caller->local, c.kind == Kind::local);
            EXPECT_EQ(caller->address, c.remote_address);
            EXPECT_EQ(!shell::allowed_grants(context->grants, "leave_answer", "main", "main", *caller).empty(),
                      c.admitted);
        }
    }
}

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

VariantPtr call_parameters(const char* command, const char* address, std::string_view payload, bool bytes = false) {
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, payload.data(), payload.size(), 1);
    return VariantPtr(g_variant_ref_sink(g_variant_new("(ssbbb@ay)", command, address, TRUE, FALSE, bytes, data)));
}

TEST(ReadCall, TakesTheFieldsOfAWellFormedCall) {
    const auto parameters = call_parameters("leave_answer", "morvane-app://localhost/", R"({"request":3})");
    auto call = platform::gtk::read_call("morvane.call", parameters.get(), 0);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "leave_answer");
    EXPECT_EQ(call->frame.address, "morvane-app://localhost/");
    EXPECT_TRUE(call->frame.main_frame);
    EXPECT_FALSE(call->frame.opaque_origin);
    EXPECT_FALSE(call->bytes_payload);
    const auto payload = call->payload_bytes();
    EXPECT_EQ(std::string(payload.begin(), payload.end()), R"({"request":3})");
}

TEST(ReadCall, RefusesEveryOtherShape) {
    // Bytes that are not a serialised call: read untrusted, they must not crash.
    static const char garbage[] = "\xff\x01not a variant at all";
    struct Case {
        const char* name;
        std::string message;
        VariantPtr parameters;
        unsigned descriptors;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"another message", "morvane.other", call_parameters("leave", "", "{}"), 0,
                     "malformed page command call: unknown message morvane.other"});
    cases.push_back({"no parameters", "morvane.call", nullptr, 0, "malformed page command call: unexpected parameters"});
    cases.push_back({"wrong parameter type", "morvane.call",
                     VariantPtr(g_variant_ref_sink(g_variant_new("(ss)", "leave", "morvane-app://localhost/"))), 0,
                     "malformed page command call: unexpected parameters"});
    cases.push_back({"a descriptor where none belongs", "morvane.call", call_parameters("leave", "", "{}"), 1,
                     "malformed page command call: unexpected file descriptors"});
    cases.push_back({"command name beyond the bound", "morvane.call",
                     call_parameters(std::string(1025, 'x').c_str(), "", "{}"), 0,
                     "malformed page command call: a command name longer than 1024 bytes"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = platform::gtk::read_call(c.message, c.parameters.get(), c.descriptors);
        ASSERT_FALSE(call);
        EXPECT_EQ(call.error(), c.error);
    }

    // Bytes that are not a serialised call, read untrusted, give empty
    // fields: no name (which no grant admits) and no address (refused).
    VariantPtr corrupt(g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE("(ssbbbay)"), garbage, sizeof garbage - 1, FALSE, nullptr, nullptr)));
    auto call = platform::gtk::read_call("morvane.call", corrupt.get(), 0);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "");
    EXPECT_FALSE(classify_caller(call->frame).has_value());
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(DecodeArguments, JsonTextOrRawBytesWithinTheBound) {
    struct Case {
        const char* name;
        bool bytes_payload;
        Bytes payload;
        std::optional<nlohmann::json> json;  // expected JSON value
        std::optional<Bytes> bytes;          // expected bytes
        std::string error;
    };
    const Bytes raw = {0x00, 0xFF, 0x7B, 0x22};  // not UTF-8, starts like JSON: still bytes
    const std::string too_large = "invalid args for command `leave`: the arguments are larger than 65536 bytes";
    std::string big_json = "\"" + std::string(64 * 1024, 'a') + "\"";
    const std::vector<Case> cases = {
        {"object", false, bytes_of(R"({"request":3,"unsaved":true})"), nlohmann::json{{"request", 3}, {"unsaved", true}},
         std::nullopt, ""},
        {"null", false, bytes_of("null"), nlohmann::json(nullptr), std::nullopt, ""},
        {"raw bytes", true, raw, std::nullopt, raw, ""},
        {"empty bytes", true, {}, std::nullopt, Bytes{}, ""},
        {"broken JSON", false, bytes_of("{\"a\":"), std::nullopt, std::nullopt,
         "invalid args for command `leave`: the arguments are not JSON"},
        {"empty text", false, {}, std::nullopt, std::nullopt,
         "invalid args for command `leave`: the arguments are not JSON"},
        {"text after a NUL", false, bytes_of(std::string_view("{}\0{}", 5)), std::nullopt, std::nullopt,
         "invalid args for command `leave`: the arguments are not JSON"},
        {"JSON beyond the bound", false, bytes_of(big_json), std::nullopt, std::nullopt, too_large},
        {"bytes beyond the bound", true, Bytes(64 * 1024 + 1, 7), std::nullopt, std::nullopt, too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = platform::gtk::decode_arguments("leave", c.bytes_payload, c.payload);
        if (!c.error.empty()) {
            ASSERT_FALSE(args);
            EXPECT_EQ(args.error(), c.error);
            continue;
        }
        ASSERT_TRUE(args) << args.error();
        if (c.json) {
            EXPECT_EQ(std::get<nlohmann::json>(*args), *c.json);
        }
        if (c.bytes) {
            EXPECT_EQ(std::get<Bytes>(*args), *c.bytes);
        }
    }
}

TEST(BridgeTexts, AreTheShellsOwnWords) {
    EXPECT_EQ(platform::gtk::not_allowed_text("sign_in"), "Command sign_in not allowed by ACL");
    EXPECT_EQ(platform::gtk::not_found_text("Leave"), "Command Leave not found");
    EXPECT_EQ(platform::gtk::unanswered_text("model"), "Command model gave no answer");
}

TEST(ReplyText, IsUtf8WhateverTheTextWasMadeOf) {
    struct Case {
        const char* name;
        std::string text;
        std::string sent;
    };
    const Case cases[] = {
        {"plain", "Command model gave no answer", "Command model gave no answer"},
        {"empty", "", ""},
        {"already UTF-8", "/home/jos\xC3\xA9/model.onnx: Invalid argument", "/home/jos\xC3\xA9/model.onnx: Invalid argument"},
        {"a Latin-1 path", "/home/jos\xE9/model.onnx: Invalid argument", "/home/jos\xEF\xBF\xBD/model.onnx: Invalid argument"},
        {"a cut sequence at the end", "model \xC3", "model \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::gtk::reply_text(c.text), c.sent) << c.name;
    }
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

TEST(LoggableAddress, KeepsWhereADownloadCameFromAndDropsWhatMayBeSecret) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://files.example/exports/plan.zip?X-Signature=abc123&expires=9", "https://files.example/exports/plan.zip"},
        {"https://user:secret@files.example/a#token=t", "https://files.example/a"},
        {"blob:morvane-app://localhost/8f1d2c", "blob:morvane-app://localhost/8f1d2c"},
        {"data:text/plain,hello?x=1", "data:text/plain,hello"},
        {"not a url", "a download"},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(platform::loggable_address(address), expected) << address;
}

}  // namespace
