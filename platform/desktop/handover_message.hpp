#pragma once
// What a second launch tells the running instance: its arguments and its
// working folder, as the JSON object {"args":[...],"cwd":"..."}.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

// Bytes that are not UTF-8 are replaced with U+FFFD.
std::string encode_handover(const Handover& handover);
// None for anything but an object with an "args" array of texts and a "cwd" text.
std::optional<Handover> decode_handover(std::string_view body);

}  // namespace platform
