// A program for the session-end tests that ends the way the real one does on
// the end of the session: the moment the quit event is handed on, the process
// is gone. It registers with the session manager on the session bus (the
// test's own) and exits 0 from inside the quit handler, or 1 when nothing has
// come within 10 seconds.
#include <cstdlib>
#include <memory>

#include <glib.h>

#include "platform/desktop/session_manager_client.hpp"
#include "platform/quit_events.hpp"

namespace {

class EndAtOnce final : public platform::quit_events::Handler {
public:
    void handle(const platform::quit_events::Event*, platform::quit_events::Reply*) override { std::_Exit(0); }
};

gboolean give_up(gpointer) { std::_Exit(1); }

}  // namespace

int main() {
    namespace qe = platform::quit_events;
    qe::Registry::shared().set_handler(std::make_shared<EndAtOnce>(), qe::core_event_class, qe::quit_application);
    platform::SessionManagerClient client("morvane.desktop", "", [] { std::_Exit(2); });
    g_timeout_add_seconds(10, give_up, nullptr);
    for (;;) g_main_context_iteration(nullptr, TRUE);
}
