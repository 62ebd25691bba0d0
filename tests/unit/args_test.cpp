// The window shell's argument reader: exact failure texts for every way an
// argument can be missing or mistyped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/args.hpp"

namespace {

platform::Invoke call_with(std::string command, platform::InvokeArgs args) {
    platform::Invoke call;
    call.command = std::move(command);
    call.args = std::move(args);
    return call;
}

platform::Invoke call_with_json(std::string command, const char* json_text) {
    return call_with(std::move(command), nlohmann::json::parse(json_text));
}

TEST(ReadU32Arg, ReadsIntegersInRange) {
    struct Case {
        const char* args;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {R"({"request": 0})", 0},
        {R"({"request": 7, "other": "ignored"})", 7},
        {R"({"request": 4294967295})", 4294967295u},
    };
    for (const auto& c : cases) {
        auto value = platform::read_u32_arg(call_with_json("leave_answer", c.args), "request");
        ASSERT_TRUE(value) << c.args << ": " << value.error();
        EXPECT_EQ(*value, c.expected) << c.args;
    }
}

TEST(ReadArgs, FailuresNameKeyCommandAndReason) {
    const std::string prefix = "invalid args `request` for command `leave_answer`: ";
    struct Case {
        const char* args;
        std::string reason;
    };
    const Case cases[] = {
        {R"({})", "command leave_answer missing required key request"},
        {R"({"Request": 1})", "command leave_answer missing required key request"},
        {R"([1])", "command leave_answer missing required key request"},
        {R"("request")", "command leave_answer missing required key request"},
        {R"(null)", "command leave_answer missing required key request"},
        {R"({"request": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"request": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"request": 2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"request": 3.0})", "invalid type: floating point `3.0`, expected u32"},
        {R"({"request": "3"})", "invalid type: string \"3\", expected u32"},
        {R"({"request": null})", "invalid type: null, expected u32"},
        {R"({"request": true})", "invalid type: boolean `true`, expected u32"},
        {R"({"request": [1]})", "invalid type: sequence, expected u32"},
        {R"({"request": {"n": 1}})", "invalid type: map, expected u32"},
    };
    for (const auto& c : cases) {
        auto value = platform::read_u32_arg(call_with_json("leave_answer", c.args), "request");
        ASSERT_FALSE(value) << c.args;
        EXPECT_EQ(value.error(), prefix + c.reason) << c.args;
    }
}

TEST(ReadBoolArg, AcceptsOnlyJsonBooleans) {
    EXPECT_TRUE(*platform::read_bool_arg(call_with_json("leave_answer", R"({"unsaved": true})"), "unsaved"));
    EXPECT_FALSE(*platform::read_bool_arg(call_with_json("leave_answer", R"({"unsaved": false})"), "unsaved"));

    const std::string prefix = "invalid args `unsaved` for command `leave_answer`: ";
    struct Case {
        const char* args;
        std::string reason;
    };
    const Case cases[] = {
        {R"({"unsaved": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"unsaved": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"unsaved": null})", "invalid type: null, expected a boolean"},
        {R"({"request": 1})", "command leave_answer missing required key unsaved"},
    };
    for (const auto& c : cases) {
        auto value = platform::read_bool_arg(call_with_json("leave_answer", c.args), "unsaved");
        ASSERT_FALSE(value) << c.args;
        EXPECT_EQ(value.error(), prefix + c.reason) << c.args;
    }
}

TEST(ReadStringArg, ReadsTextAndRefusesOtherTypes) {
    auto target = platform::read_string_arg(call_with_json("leave", R"({"target": "patients"})"), "target");
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, "patients");

    auto number = platform::read_string_arg(call_with_json("leave", R"({"target": 5})"), "target");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(), "invalid args `target` for command `leave`: invalid type: integer `5`, expected a string");
}

TEST(ReadArgs, BytesPayloadHasNoKeys) {
    auto call = call_with("leave", platform::Bytes{1, 2, 3});
    const std::string expected =
        "invalid args `target` for command `leave`: command leave expected a value for key target but the "
        "IPC call used a bytes payload";
    EXPECT_EQ(platform::read_string_arg(call, "target").error(), expected);
}

}  // namespace
