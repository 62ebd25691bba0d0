/*
 * Reads a command's named arguments out of its JSON object, one reader per type. Each reader asks
 * find_arg for the value under the key, then checks its JSON type and, for u32, its range. Every
 * failure ends in invalid_args, which writes the common "invalid args" line; mismatch adds what
 * was found (through describe) and what was expected.
 */
#include "platform/args.hpp"

#include <limits>
#include <variant>

namespace platform {

namespace {

// For key "id" on command "open" the text starts "invalid args `id` for command `open`: " and the
// reason follows.
Error invalid_args(const Invoke& call, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(call.command).append("`: ").append(reason);
    return make_error(std::move(text));
}

// The value under `key`, or the error for a bytes payload or a missing key.
// Arguments that are not an object have no keys at all.
Result<const nlohmann::json*> find_arg(const Invoke& call, std::string_view key) {
    // A bytes payload has no keys, so every key lookup on it fails.
    if (std::holds_alternative<Bytes>(call.args)) {
        return invalid_args(call, key,
                            "command " + call.command + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }
    const auto& args = std::get<nlohmann::json>(call.args);
    // An array, string or null argument falls through to the missing-key error, like an object
    // without the key.
    if (args.is_object()) {
        auto it = args.find(key);
        // The pointer points into `call.args` and stays good only while `call` does.
        if (it != args.end()) return &*it;
    }
    return invalid_args(call, key,
                        "command " + call.command + " missing required key " + std::string(key));
}

// How the reader names what it found, e.g. "string \"3\"" or "integer `-1`".
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            // dump() quotes and escapes the string, so the string 3 reads as string "3".
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            break;
    }
    return "value";
}

Error mismatch(const Invoke& call, std::string_view key, const nlohmann::json& value,
               std::string_view kind, std::string_view expected) {
    std::string reason = "invalid ";
    // For example: "invalid type: string \"3\", expected u32".
    reason.append(kind).append(": ").append(describe(value)).append(", expected ").append(expected);
    return invalid_args(call, key, reason);
}

}  // namespace

Result<std::string> read_string_arg(const Invoke& call, std::string_view key) {
    const nlohmann::json& value = *MORVANE_TRY(find_arg(call, key));
    if (!value.is_string()) return mismatch(call, key, value, "type", "a string");
    return value.get<std::string>();
}

Result<std::uint32_t> read_u32_arg(const Invoke& call, std::string_view key) {
    const nlohmann::json& value = *MORVANE_TRY(find_arg(call, key));
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // nlohmann parses a non-negative integer as unsigned, so 4294967296 is caught here as a value
    // error. This test must come first, since is_number_integer is also true for unsigned values.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max) return mismatch(call, key, value, "value", "u32");
        return static_cast<std::uint32_t>(number);
    }
    // Negative integers land here: -1 gives "invalid value: integer `-1`, expected u32"; 2.5 and
    // 3.0 reach the type error below.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || number > static_cast<std::int64_t>(max)) {
            return mismatch(call, key, value, "value", "u32");
        }
        return static_cast<std::uint32_t>(number);
    }
    return mismatch(call, key, value, "type", "u32");
}

Result<bool> read_bool_arg(const Invoke& call, std::string_view key) {
    const nlohmann::json& value = *MORVANE_TRY(find_arg(call, key));
    if (!value.is_boolean()) return mismatch(call, key, value, "type", "a boolean");
    return value.get<bool>();
}

}  // namespace platform
