#include "platform/gtk/message_dialog.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.hpp"
#include "platform/gtk/main_thread_check.hpp"

namespace platform::gtk {

namespace {

// While it lives, the page takes no keys, clicks or drops: its widget is
// insensitive. When it goes, the page takes them again, and has the keyboard
// back if it had it before.
class PageInputHold {
public:
    explicit PageInputHold(GtkWidget* page) {
        if (page == nullptr) return;
        page_ = retain(page);
        had_focus_ = gtk_widget_is_focus(page) != FALSE;
        gtk_widget_set_sensitive(page, FALSE);
    }
    ~PageInputHold() {
        if (!page_) return;
        gtk_widget_set_sensitive(page_.get(), TRUE);
        // Not for a page whose window has gone meanwhile.
        if (had_focus_ && gtk_widget_is_toplevel(gtk_widget_get_toplevel(page_.get()))) {
            gtk_widget_grab_focus(page_.get());
        }
    }
    PageInputHold(const PageInputHold&) = delete;
    PageInputHold& operator=(const PageInputHold&) = delete;

private:
    GObjectPtr<GtkWidget> page_;
    bool had_focus_ = false;
};

// Lives as long as the dialog's response handler. Whatever ends the dialog
// (a button, Escape, its parent's destruction), the future gets exactly one
// value, so a waiting thread never sees a broken promise, and the page takes
// input again.
struct PendingAnswer {
    explicit PendingAnswer(GtkWidget* page) : hold(page) {}

    PageInputHold hold;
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

std::future<std::string> show_message_dialog(const MessageDialog& dialog, GtkWindow* parent, GtkWidget* page) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    // Modal to its window, but without GTK's modal grab: the grab would also
    // swallow the window's close requests, which the shell must still hear
    // (they bring the window and the dialog forward). So the page is held
    // insensitive while the dialog is open, and the window manager is told
    // the dialog is modal, to keep it above its window.
    auto pending = std::make_unique<PendingAnswer>(page);
    pending->labels = dialog.buttons;
    std::future<std::string> future = pending->promise.get_future();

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
    // The keyboard is the dialog's while it is open, so its window's shortcuts
    // work here too: Ctrl+Q still reaches the shell, which only brings the
    // window and the dialog forward.
    if (parent != nullptr) {
        for (GSList* group = gtk_accel_groups_from_object(G_OBJECT(parent)); group != nullptr; group = group->next) {
            gtk_window_add_accel_group(GTK_WINDOW(widget), GTK_ACCEL_GROUP(group->data));
        }
    }
    gtk_widget_realize(widget);
    gdk_window_set_modal_hint(gtk_widget_get_window(widget), TRUE);
    gtk_widget_show(widget);
    gtk_window_present(GTK_WINDOW(widget));
    return future;
}

}  // namespace platform::gtk
