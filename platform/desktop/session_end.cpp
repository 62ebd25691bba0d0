#include "platform/desktop/session_end.hpp"

namespace platform::session_end {
namespace {

quit_events::Event quit_because(quit_events::FourCharCode reason) {
    quit_events::Event event;
    event.attributes[quit_events::quit_reason] = reason;
    return event;
}

bool has_type(GVariant* parameters, const char* type) {
    return parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

}  // namespace

Step session_manager_step(std::string_view signal, GVariant* parameters) {
    // The flags of the two end-of-session signals say whether the end may
    // still be refused; the program agrees either way.
    if (signal == "QueryEndSession" && has_type(parameters, "(u)")) return {.confirm = true, .quit = std::nullopt};
    if (signal == "EndSession" && has_type(parameters, "(u)")) {
        return {.confirm = true, .quit = quit_because(quit_events::log_out)};
    }
    if (signal == "Stop" && has_type(parameters, "()")) {
        return {.confirm = false, .quit = quit_because(quit_events::log_out)};
    }
    return {};
}

Step login_manager_step(std::string_view signal, GVariant* parameters) {
    gboolean going_down = FALSE;
    if (signal != "PrepareForShutdown" || !has_type(parameters, "(b)")) return {};
    g_variant_get(parameters, "(b)", &going_down);
    // false comes when a shutdown was called off.
    if (!going_down) return {};
    return {.confirm = false, .quit = quit_because(quit_events::shut_down)};
}

}  // namespace platform::session_end
