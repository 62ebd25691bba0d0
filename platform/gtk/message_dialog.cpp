#include "platform/gtk/message_dialog.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "platform/gtk/main_thread_check.hpp"

namespace platform::gtk {

namespace {

// Lives as long as the dialog's response handler. Whatever ends the dialog
// (a button, Escape, its parent's destruction), the future gets exactly one
// value, so a waiting thread never sees a broken promise.
struct PendingAnswer {
    std::vector<std::string> labels;
    std::promise<std::string> promise;
    bool answered = false;

    void answer(std::string label) {
        if (!answered) {
            answered = true;
            promise.set_value(std::move(label));
        }
    }
    ~PendingAnswer() { answer(""); }
};

GtkMessageType message_type(DialogLevel level) {
    switch (level) {
    case DialogLevel::warning:
        return GTK_MESSAGE_WARNING;
    case DialogLevel::error:
        return GTK_MESSAGE_ERROR;
    case DialogLevel::info:
        break;
    }
    return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto& pending = *static_cast<PendingAnswer*>(data);
    if (response >= 0 && static_cast<std::size_t>(response) < pending.labels.size()) {
        pending.answer(pending.labels[static_cast<std::size_t>(response)]);
    } else {
        pending.answer("");
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

std::future<std::string> show_message_dialog(const MessageDialog& dialog, GtkWindow* parent) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    auto pending = std::make_unique<PendingAnswer>();
    pending->labels = dialog.buttons;
    std::future<std::string> future = pending->promise.get_future();

    // Not modal: the answer comes asynchronously anyway, and a modal dialog
    // would make GTK swallow the parent's close requests, which the shell must
    // still hear (they bring the window forward while the dialog is open).
    const auto flags = GTK_DIALOG_DESTROY_WITH_PARENT;
    GtkWidget* widget = gtk_message_dialog_new(parent, flags, message_type(dialog.level), GTK_BUTTONS_NONE, "%s",
                                               dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        // A plain label: button texts are shown as given, underscores included.
        GtkWidget* button = gtk_button_new_with_label(dialog.buttons[i].c_str());
        gtk_widget_set_can_default(button, TRUE);
        gtk_widget_show(button);
        gtk_dialog_add_action_widget(GTK_DIALOG(widget), button, static_cast<gint>(i));
    }
    if (!dialog.buttons.empty()) {
        gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
    }
    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), pending.release(),
                          [](gpointer data, GClosure*) { std::unique_ptr<PendingAnswer>(static_cast<PendingAnswer*>(data)); },
                          G_CONNECT_DEFAULT);
    gtk_widget_show(widget);
    gtk_window_present(GTK_WINDOW(widget));
    return future;
}

}  // namespace platform::gtk
