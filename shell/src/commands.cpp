#include "shell/src/commands.hpp"

#include <string>
#include <utility>

#include "platform/args.hpp"
#include "shell/src/leave_guard.hpp"
#include "shell/src/model.hpp"
#include "shell/src/shell_state.hpp"

namespace shell {

namespace {

// Browser sign-in is not part of this build; the page hears so plainly
// instead of a success that did nothing.
void sign_in(platform::Invoke& call) {
    call.responder->reject("Sign-in is not available in this build yet.");
}

void leave(platform::Invoke& call) {
    auto target = platform::read_string_arg(call, "target");
    if (!target) return call.responder->reject(target.error());
    if (*target != "patients" && *target != "signed-out" && *target != "local") {
        return call.responder->reject("no such place: " + *target);
    }
    // The three places belong to the sign-in flow, which this build lacks:
    // no guard starts, so nothing is asked of the page or the user.
    call.responder->reject("Leaving for " + *target + " is not available in this build yet.");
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

}  // namespace

bool handle_command(platform::Invoke& call) {
    const std::string& name = call.command;
    if (name == "sign_in") {
        sign_in(call);
    } else if (name == "leave") {
        leave(call);
    } else if (name == "leave_answer") {
        leave_answer(call);
    } else if (name == "model") {
        model(std::move(call));
    } else {
        return false;
    }
    return true;
}

}  // namespace shell
