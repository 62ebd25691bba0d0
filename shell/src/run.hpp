#pragma once
// The program's start-up: builds the application context, assembles and
// builds the window shell, and runs its event loop until the process ends.

namespace shell {

// Main thread only. Does not return: the event loop ends the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace shell
