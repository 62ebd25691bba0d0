#include "platform/gtk/command_bridge.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <gio/gunixfdlist.h>

#include "platform/desktop/sealed_memory_file.hpp"
#include "platform/gtk/app.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/bridge_wire.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {

namespace {

// A message shared between threads; its last reference is normally dropped
// on the main thread, after the reply.
using SharedMessage = std::shared_ptr<WebKitUserMessage>;

// One reply, built on the main thread where WebKit takes it. The descriptor
// sits behind a shared pointer because queued tasks must be copyable.
struct Reply {
    enum class Kind { null, error, file };
    Kind kind = Kind::null;
    std::string text;  // the error, or the file's name for the page's error texts
    std::shared_ptr<FileDescriptor> file;
};

void send_reply(WebKitUserMessage* message, const Reply& reply) {
    const std::string text = reply_text(reply.text);
    WebKitUserMessage* answer = nullptr;
    switch (reply.kind) {
    case Reply::Kind::file: {
        const int fd = reply.file->release();
        auto descriptors = adopt(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
        answer = webkit_user_message_new_with_fd_list(bridge_wire::file_reply,
                                                      g_variant_new("(s)", text.c_str()), descriptors.get());
        break;
    }
    case Reply::Kind::error:
        answer = webkit_user_message_new(bridge_wire::error_reply, g_variant_new("(s)", text.c_str()));
        break;
    case Reply::Kind::null:
        answer = webkit_user_message_new(bridge_wire::null_reply, nullptr);
        break;
    }
    webkit_user_message_send_reply(message, answer);  // consumes the floating reply
}

Reply error_reply(std::string text) { return Reply{Reply::Kind::error, std::move(text), nullptr}; }

// Answers one call exactly once, from any thread; the reply is carried to
// the main thread. A call that its handler accepted but dropped unanswered
// is rejected rather than left hanging.
class BridgeResponder final : public Responder {
public:
    BridgeResponder(MainThread& main, SharedMessage message, std::string command)
        : main_(main), message_(std::move(message)), command_(std::move(command)) {}

    ~BridgeResponder() override { answer(error_reply(unanswered_text(command_))); }

    void resolve_null() override { answer(Reply{}); }
    // Bytes already in memory go the way of a file, sealed so that nobody
    // can change them once the page may read them.
    void resolve_bytes(Bytes body) override {
        auto file = sealed_memory_file(body);
        if (!file) return answer(error_reply(file.error()));
        resolve_file(std::move(*file), "answer");
    }
    void resolve_file(FileDescriptor file, std::string name) override {
        answer(Reply{Reply::Kind::file, std::move(name), std::make_shared<FileDescriptor>(std::move(file))});
    }
    void reject(std::string error) override { answer(error_reply(std::move(error))); }

private:
    void answer(Reply reply) {
        if (answered_.exchange(true)) {
            return;
        }
        // The message moves on whole, so its last reference drops on the main thread.
        main_.run_or_post([message = std::move(message_), reply = std::move(reply)] {
            send_reply(message.get(), reply);
        });
    }

    MainThread& main_;
    SharedMessage message_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

}  // namespace

void CommandBridge::watch(WebKitWebView* view) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), this);
}

gboolean CommandBridge::on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    static_cast<CommandBridge*>(self)->accept(view, message);
    return TRUE;  // every message is ours and gets its reply
}

void CommandBridge::accept(WebKitWebView* view, WebKitUserMessage* message) {
    GUnixFDList* descriptors = webkit_user_message_get_fd_list(message);
    const int descriptor_count = descriptors != nullptr ? g_unix_fd_list_get_length(descriptors) : 0;
    const char* name = webkit_user_message_get_name(message);
    auto call = read_call(name != nullptr ? name : "", webkit_user_message_get_parameters(message),
                          static_cast<unsigned>(descriptor_count));
    if (!call) {
        send_reply(message, error_reply(call.error()));
        return;
    }
    const std::string& command = call->command;
    std::shared_ptr<WebWindow> window = app_.window_of(view);
    const std::optional<Caller> caller = classify_caller(call->frame);
    const AccessCheck& check = app_.settings().access_check;
    if (window == nullptr || !caller || !check || !check(command, window->label(), window->label(), *caller)) {
        send_reply(message, error_reply(not_allowed_text(command)));
        return;
    }

    auto responder = std::make_shared<BridgeResponder>(app_.main_thread(), share(message), command);
    auto args = decode_arguments(command, call->bytes_payload, call->payload_bytes());
    if (!args) {
        responder->reject(args.error());
        return;
    }
    Invoke invoke{command, std::move(*args), window->label(), window->label(), app_.shared_from_this(), responder};
    const bool recognised = app_.command_handler() && app_.command_handler()(invoke);
    if (!recognised) {
        responder->reject(not_found_text(command));
    }
}

}  // namespace platform::gtk
