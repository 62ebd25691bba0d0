#pragma once
// For death tests only: from here on this process can start no thread, so a
// thread the code under test needs fails the way the system refuses one.
// Root is not bound by the process limit, so a root process gives root up
// first; the process is a death test's child and ends with the test.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

inline void forbid_new_threads() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) std::_Exit(4);
}

}  // namespace testing_support
