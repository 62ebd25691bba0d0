#pragma once
// A failure the program cannot go on from: the message goes to standard error
// and the process stops at once.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace shell {

[[noreturn]] inline void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace shell
