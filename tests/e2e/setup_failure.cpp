// The real window shell with a setup step that fails, as the shell's own does
// when the window "main" cannot be built: the window shell must end the
// program with "Failed to setup app: " and the step's error, status 1, before
// the run reaches its first event. The end-to-end tests run it from the test
// program's tree, where the page bridge that the window shell requires lies.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/gtk/gtk_app.hpp"

int main(int argc, char** argv) {
    auto builder = platform::make_gtk_app_builder(argc, argv);
    builder->setup([](const platform::AppHandle&) -> platform::Status {
        return platform::make_error("the window `main` could not be built");
    });
    platform::AppSettings settings;
    settings.identifier = "com.morvane.setup-failure-probe";
    settings.product_name = "Setup failure probe";
    auto app = builder->build(std::move(settings));
    if (!app) {
        std::fprintf(stderr, "the probe could not be built: %s\n", app.error().c_str());
        return 3;
    }
    builder->run([](const platform::AppHandle&, const platform::RunEvent&) {
        std::fputs("the run went on after a failed setup\n", stderr);
        std::_Exit(4);
    });
}
