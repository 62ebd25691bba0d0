#pragma once
// How the program stops when it cannot go on.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace shell {

// A failure to start or to carry on that the environment causes (no display,
// no threads left): the message goes to standard error and the process ends
// at once with status 1. Nothing is wrong with the program, so there is no
// core dump for anyone to look at.
[[noreturn]] inline void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

// A broken promise inside the program itself (a part that start-up always
// registers is missing): the message, then abort, so the fault leaves a core.
[[noreturn]] inline void program_fault(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(nullptr);
    std::abort();
}

}  // namespace shell
