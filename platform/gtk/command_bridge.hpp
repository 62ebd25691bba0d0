#pragma once
// Page commands over the private command scheme: each call is one POST whose
// Origin header names the calling frame. The access check runs before the
// body is read or any handler runs.
#include <webkit2/webkit2.h>

namespace platform::gtk {

class GtkApp;

class CommandBridge {
public:
    explicit CommandBridge(GtkApp& app) : app_(app) {}
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Registers the command scheme on `context`; the bridge must outlive it.
    void attach(WebKitWebContext* context);

private:
    struct PendingCall;

    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void accept(WebKitURISchemeRequest* request);
    static void on_body_read(GObject* source, GAsyncResult* result, gpointer call);
    void dispatch(PendingCall& call);

    GtkApp& app_;
};

}  // namespace platform::gtk
