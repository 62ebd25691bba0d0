#pragma once
// Quit requests from outside the program, as events for handlers that the
// program registers: one registry per process, keyed by event class and id,
// which the desktop's sources (signals, the end of the session) feed on the
// main thread. Codes are four ASCII characters packed into 32 bits.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace platform::quit_events {

using FourCharCode = std::uint32_t;

// The first character goes into the most significant byte.
consteval FourCharCode four_char_code(const char (&code)[5]) {
    return (FourCharCode(static_cast<unsigned char>(code[0])) << 24) |
           (FourCharCode(static_cast<unsigned char>(code[1])) << 16) |
           (FourCharCode(static_cast<unsigned char>(code[2])) << 8) |
           FourCharCode(static_cast<unsigned char>(code[3]));
}

inline constexpr FourCharCode core_event_class = four_char_code("aevt");
inline constexpr FourCharCode quit_application = four_char_code("quit");
// The attribute that says why the desktop asks the program to quit.
inline constexpr FourCharCode quit_reason = four_char_code("why?");

// Reasons the desktop session gives when it ends.
inline constexpr FourCharCode log_out = four_char_code("logo");
inline constexpr FourCharCode really_log_out = four_char_code("rlgo");
inline constexpr FourCharCode restart = four_char_code("rest");
inline constexpr FourCharCode show_restart_dialog = four_char_code("rrst");
inline constexpr FourCharCode shut_down = four_char_code("shut");
inline constexpr FourCharCode show_shutdown_dialog = four_char_code("rsdn");

struct Event {
    FourCharCode event_class = core_event_class;
    FourCharCode event_id = quit_application;
    std::map<FourCharCode, FourCharCode> attributes;

    std::optional<FourCharCode> attribute(FourCharCode keyword) const {
        auto it = attributes.find(keyword);
        if (it == attributes.end()) return std::nullopt;
        return it->second;
    }
};

// What a handler may answer the sender; the sources only read it back.
struct Reply {
    std::map<FourCharCode, std::string> parameters;
};

class Handler {
public:
    virtual ~Handler() = default;
    // Main thread. Either argument may be null.
    virtual void handle(const Event* event, Reply* reply) = 0;
};

class Registry {
public:
    // The process's one registry.
    static Registry& shared();

    // Claims a handler type's name for this process; an error when it is taken.
    Status declare_type(std::string name);

    // Registers `handler` for the class and id, in place of any earlier one.
    void set_handler(std::shared_ptr<Handler> handler, FourCharCode event_class, FourCharCode event_id);
    std::shared_ptr<Handler> handler(FourCharCode event_class, FourCharCode event_id) const;

    // Hands the event to its handler; false when none is registered.
    bool dispatch(const Event& event, Reply& reply) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> types_;
    std::map<std::pair<FourCharCode, FourCharCode>, std::shared_ptr<Handler>> handlers_;
};

// Hands `event` to the shared registry's handler; with none registered, runs
// `unhandled` instead (when given). For the desktop's sources, on the main thread.
void dispatch_or(const Event& event, const std::function<void()>& unhandled);

}  // namespace platform::quit_events
