#pragma once
// Page commands as user messages from our web-process extension. Each call
// names the exact frame that made it; the caller is judged and the access
// check runs before the arguments are decoded or any handler runs. Every
// message gets exactly one reply, whatever its shape.
#include <webkit2/webkit2.h>

namespace platform::gtk {

class GtkApp;

class CommandBridge {
public:
    explicit CommandBridge(GtkApp& app) : app_(app) {}
    CommandBridge(const CommandBridge&) = delete;
    CommandBridge& operator=(const CommandBridge&) = delete;

    // Answers the calls of `view`'s pages; the bridge must outlive the view.
    // Main thread only.
    void watch(WebKitWebView* view);

private:
    static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    void accept(WebKitWebView* view, WebKitUserMessage* message);

    GtkApp& app_;
};

}  // namespace platform::gtk
