/*
 * Writes and reads the JSON message of a second launch, replacing bad UTF-8 when writing and
 * refusing any message with a missing or mistyped field when reading.
 */
#include "platform/desktop/handover_message.hpp"

#include <nlohmann/json.hpp>

namespace platform {

std::string encode_handover(const Handover& handover) {
    nlohmann::json message = {{"args", handover.args}, {"cwd", handover.cwd}};
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view body) {
    // With exceptions off, bad JSON comes back as a discarded value, which is not an object.
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (!message.is_object()) {
        return std::nullopt;
    }
    auto args = message.find("args");
    auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) {
        return std::nullopt;
    }
    Handover handover;
    // A single non-string element rejects the whole message.
    for (const nlohmann::json& arg : *args) {
        if (!arg.is_string()) {
            return std::nullopt;
        }
        handover.args.push_back(arg.get<std::string>());
    }
    handover.cwd = cwd->get<std::string>();
    return handover;
}

}  // namespace platform
