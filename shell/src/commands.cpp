#include "shell/src/commands.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/args.hpp"
#include "shell/config/page_commands.hpp"
#include "shell/src/leave_guard.hpp"
#include "shell/src/model.hpp"
#include "shell/src/places.hpp"
#include "shell/src/shell_state.hpp"
#include "shell/src/sign_in.hpp"

namespace shell {

namespace {

void sign_in(platform::Invoke& call) {
    auto started = start_sign_in(call.app);
    if (!started) return call.responder->reject(started.error());
    call.responder->resolve_null();
}

// The places the page may ask for, each with its guarded action.
Action place_action(std::string_view target) {
    if (target == "patients") return to_patients;
    if (target == "signed-out") return to_signed_out;
    if (target == "local") return to_local;
    return nullptr;
}

void leave(platform::Invoke& call) {
    auto target = platform::read_string_arg(call, "target");
    if (!target) return call.responder->reject(target.error());
    Action action = place_action(*target);
    if (!action) return call.responder->reject("no such place: " + *target);
    // The page learns nothing of the outcome: the guard may still ask the user.
    leave_guard(call.app, std::move(action));
    call.responder->resolve_null();
}

void leave_answer(platform::Invoke& call) {
    auto& shell = call.app->state<Shell>();
    auto request = platform::read_u32_arg(call, "request");
    if (!request) return call.responder->reject(request.error());
    auto unsaved = platform::read_bool_arg(call, "unsaved");
    if (!unsaved) return call.responder->reject(unsaved.error());
    answer_leave_check(shell, *request, *unsaved);
    call.responder->resolve_null();
}

void model_command(platform::Invoke& call) { model(std::move(call)); }

struct CommandBody {
    std::string_view name;
    void (*run)(platform::Invoke&);
};

// In the order of `page_commands`; the check below keeps the two in step, so
// a command cannot be granted without a handler or handled without a grant.
constexpr std::array<CommandBody, page_commands.size()> command_bodies{{
    {"leave", leave},
    {"leave_answer", leave_answer},
    {"model", model_command},
    {"sign_in", sign_in},
}};

consteval bool bodies_match_page_commands() {
    for (std::size_t i = 0; i < page_commands.size(); ++i)
        if (command_bodies[i].name != page_commands[i].name) return false;
    return true;
}
static_assert(bodies_match_page_commands(), "each page command needs exactly one body, in the same order");

}  // namespace

bool handle_command(platform::Invoke& call) {
    for (const auto& body : command_bodies) {
        if (call.command == body.name) {
            body.run(call);
            return true;
        }
    }
    return false;
}

}  // namespace shell
