/*
 * Runs a context build function on a dedicated pthread with a fixed stack size and joins it. The
 * context comes back through a job struct on the caller's stack. The thread stores either the
 * context or prints the error text. The caller turns an empty context into exit status 101 and
 * wraps a full one in a shared pointer.
 */
#include "shell/src/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "shell/src/fatal.hpp"

namespace shell {

namespace {

struct ContextJob {
    std::function<platform::Result<AppContext>()> build;
    std::optional<AppContext> context;
};

void* build_context(void* raw) {
    ::pthread_setname_np(::pthread_self(), "app-context");
    // The job lives on the caller's stack; this is valid because the caller joins before
    // returning.
    auto& job = *static_cast<ContextJob*>(raw);
    // Whatever stops the build, an error value or an exception, leaves the
    // context empty, and the caller ends the process with its status.
    try {
        auto built = job.build();
        if (built) {
            job.context.emplace(std::move(built).value());
        } else {
            std::fprintf(stderr, "%s\n", built.error().c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return nullptr;
}

class ThreadAttributes {
public:
    ThreadAttributes() { ::pthread_attr_init(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }
    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_{};
};

}  // namespace

std::shared_ptr<AppContext> create_app_context(std::function<platform::Result<AppContext>()> build) {
    ContextJob job{std::move(build), std::nullopt};
    ThreadAttributes attributes;
    int error = ::pthread_attr_setstacksize(attributes.get(), context_thread_stack_size);
    pthread_t thread{};
    // A failed stack-size setting skips creation, so both failures reach the same fatal message.
    if (error == 0) error = ::pthread_create(&thread, attributes.get(), build_context, &job);
    if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    ::pthread_join(thread, nullptr);

    if (!job.context) {
        std::fprintf(stderr, "Morvane: the generated application context failed during its creation\n");
        std::fflush(stderr);
        // _Exit skips destructors and exit handlers, hence the explicit flush before it.
        std::_Exit(101);
    }
    return std::make_shared<AppContext>(std::move(*job.context));
}

}  // namespace shell
