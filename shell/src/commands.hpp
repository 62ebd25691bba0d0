#pragma once
// The page's commands: sign_in, leave, leave_answer and model.
#include "platform/window_shell.hpp"

namespace shell {

// Recognises the four command names byte for byte and answers each such call
// exactly once (model later, from a worker). Any other name: false, and the
// call stays unanswered for the window shell to refuse.
bool handle_command(platform::Invoke& call);

}  // namespace shell
