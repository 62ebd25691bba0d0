/*
 * Gathers the program's handlers and requested facilities, then builds a single GtkApp from them.
 * Facilities are recorded in the order the builder was asked for them. build creates the deep-link
 * receiver first if one was asked for, then acts on each facility in that order, and only then
 * starts GTK and the web context and builds the menu bar. run needs a successful build before it.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "platform/gtk/app.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace platform {

namespace {

using gtk::GtkApp;

// Entries are kept in call order, and build acts on each one in turn.
enum class Facility { single_instance, deep_link, opener, updater };

// Returns an empty string when GLib cannot give the working directory. The single-instance guard
// sends it along with the arguments.
std::string current_dir() {
    g_autofree char* dir = g_get_current_dir();
    return dir != nullptr ? dir : "";
}

class GtkAppBuilder final : public AppBuilder {
public:
    GtkAppBuilder(int argc, char** argv) : argc_(argc), argv_(argv) {}

    AppBuilder& single_instance(SingleInstanceCallback callback) override {
        facilities_.push_back(Facility::single_instance);
        single_instance_callback_ = std::move(callback);
        return *this;
    }
    AppBuilder& deep_link() override {
        facilities_.push_back(Facility::deep_link);
        return *this;
    }
    AppBuilder& opener() override {
        facilities_.push_back(Facility::opener);
        return *this;
    }
    AppBuilder& updater(UpdaterSettings settings) override {
        facilities_.push_back(Facility::updater);
        updater_settings_ = std::move(settings);
        return *this;
    }
    StateRegistry& state() override { return parts_.state; }
    AppBuilder& menu(MenuBuilder builder) override {
        menu_builder_ = std::move(builder);
        return *this;
    }
    AppBuilder& on_menu_event(MenuEventHandler handler) override {
        parts_.menu_handler = std::move(handler);
        return *this;
    }
    AppBuilder& invoke_handler(CommandHandler handler) override {
        parts_.command_handler = std::move(handler);
        return *this;
    }
    AppBuilder& setup(SetupStep step) override {
        parts_.setup = std::move(step);
        return *this;
    }
    AppBuilder& on_window_event(WindowEventHandler handler) override {
        parts_.window_handler = std::move(handler);
        return *this;
    }

    // Once a build has succeeded, a second one is refused. All handlers set so far move from
    // parts_ into the new app.
    Result<AppHandle> build(AppSettings settings) override {
        if (app_) {
            return make_error("the application has already been built");
        }
        parts_.settings = std::move(settings);
        auto app = std::make_shared<GtkApp>(std::move(parts_));
        // Copies every argv entry, the program name included: argc 2 gives two strings.
        const std::vector<std::string> args(argv_, argv_ + argc_);
        // The receiver exists before the single-instance guard starts taking
        // hand-overs, whose links it receives; the launch's own links are
        // offered in the facilities' order.
        if (std::find(facilities_.begin(), facilities_.end(), Facility::deep_link) != facilities_.end()) {
            app->enable_deep_links();
        }
        for (Facility facility : facilities_) {
            switch (facility) {
            case Facility::single_instance:
                acquire_single_instance(app, args);
                break;
            case Facility::deep_link:
                app->offer_deep_links(args);
                break;
            case Facility::opener:
                app->enable_opener();
                break;
            case Facility::updater:
                // updater() always sets these settings when it pushes this entry, so they hold a
                // value here.
                app->enable_updater(std::move(*updater_settings_));
                break;
            }
        }
        // The toolkit starts after the facilities. A launch that hands over to a running instance
        // has already exited and never opens the display.
        MORVANE_TRY(app->start_toolkit(argc_, argv_));
        // The menu builder gets the built app. If it returns an error, build fails and app_ stays
        // unset.
        if (menu_builder_) app->set_menu_bar(MORVANE_TRY(menu_builder_(app)));
        app_ = app;
        return AppHandle(app);
    }

    [[noreturn]] void run(RunEventHandler handler) override {
        if (!app_) {
            std::fprintf(stderr, "the event loop was run before the application was built\n");
            std::abort();
        }
        app_->run(std::move(handler));
    }

private:
    // A later launch hands its arguments over and this process ends here,
    // before any window. A guard that cannot be set up costs only the role.
    void acquire_single_instance(const std::shared_ptr<GtkApp>& app, const std::vector<std::string>& args) {
        // The app ends up owning the guard that holds this callback, so a strong pointer here
        // would form a cycle. A hand-over that arrives after the app is gone is dropped.
        std::weak_ptr<GtkApp> weak = app;
        auto on_handover = [weak, callback = single_instance_callback_](std::vector<std::string> their_args,
                                                                        std::string cwd) {
            auto target = weak.lock();
            if (!target) {
                return;
            }
            // Links are offered before the callback is spawned. offer_deep_links does nothing when
            // no receiver was enabled.
            target->offer_deep_links(their_args);
            if (callback) {
                // The callback runs as a task of the runtime, like every other
                // piece of the shell that works off the main thread.
                target->spawn([target, callback, their_args = std::move(their_args), cwd = std::move(cwd)]() mutable {
                    callback(target, std::move(their_args), std::move(cwd));
                });
            }
        };
        // If acquiring fails, this only logs, and the app runs with no guard.
        auto acquired = SingleInstance::acquire(app->settings().identifier, args, current_dir(), std::move(on_handover));
        if (!acquired) {
            std::fprintf(stderr, "single instance: %s; starting without it\n", acquired.error().c_str());
            return;
        }
        if (acquired->handed_over()) {
            std::fflush(nullptr);
            // Unlike end_process's std::_Exit, std::exit runs static destructors.
            std::exit(0);
        }
        // The app keeps the role until end_process resets it, which frees the socket.
        app->hold_single_instance(std::move(acquired->role));
    }

    int argc_;
    char** argv_;
    std::vector<Facility> facilities_;
    SingleInstanceCallback single_instance_callback_;
    MenuBuilder menu_builder_;
    std::optional<UpdaterSettings> updater_settings_;
    gtk::AppParts parts_;
    std::shared_ptr<GtkApp> app_;
};

}  // namespace

// The builder keeps argc and argv and passes them to start_toolkit when it builds.
std::unique_ptr<AppBuilder> make_gtk_app_builder(int argc, char** argv) {
    return std::make_unique<GtkAppBuilder>(argc, argv);
}

}  // namespace platform
