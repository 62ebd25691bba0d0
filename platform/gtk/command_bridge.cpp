#include "platform/gtk/command_bridge.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/app.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/scheme_response.hpp"
#include "platform/gtk/web_window.hpp"

namespace platform::gtk {

namespace {

// A request shared between threads; its last reference is normally dropped
// on the main thread, after the answer.
using SharedRequest = std::shared_ptr<WebKitURISchemeRequest>;

SharedRequest share(WebKitURISchemeRequest* request) {
    return SharedRequest(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), [](WebKitURISchemeRequest* r) {
        g_object_unref(r);
    });
}

// Answers one call exactly once, from any thread; the answer is carried to
// the main thread, where WebKit takes it. A call that its handler accepted
// but dropped unanswered is rejected rather than left hanging.
class BridgeResponder final : public Responder {
public:
    BridgeResponder(MainThread& main, SharedRequest request, std::string allow_origin, std::string command)
        : main_(main),
          request_(std::move(request)),
          allow_origin_(std::move(allow_origin)),
          command_(std::move(command)) {}

    ~BridgeResponder() override { answer(error_answer(allow_origin_, unanswered_text(command_))); }

    void resolve_null() override { answer(null_answer(allow_origin_)); }
    void resolve_bytes(std::vector<std::uint8_t> body) override {
        answer(bytes_answer(allow_origin_, std::move(body)));
    }
    void reject(std::string error) override { answer(error_answer(allow_origin_, error)); }

private:
    void answer(SchemeResponse response) {
        if (answered_.exchange(true)) {
            return;
        }
        // The request moves on whole, so its last reference drops on the main thread.
        main_.run_or_post([request = std::move(request_), response = std::move(response)]() mutable {
            finish_request(request.get(), std::move(response));
        });
    }

    MainThread& main_;
    SharedRequest request_;
    std::string allow_origin_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

}  // namespace

struct CommandBridge::PendingCall {
    CommandBridge* bridge;
    SharedRequest request;
    std::string command;
    std::string label;
    std::string allow_origin;
    std::optional<std::string> content_type;
    Bytes body_bytes;
};

void CommandBridge::attach(WebKitWebContext* context) {
    const std::string scheme(command_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, this, nullptr);
}

void CommandBridge::on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<CommandBridge*>(self)->accept(request);
}

void CommandBridge::accept(WebKitURISchemeRequest* request) {
    const std::optional<std::string> origin = request_header(request, "Origin");
    const std::string allow_origin = origin.value_or("null");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || g_strcmp0(method, "POST") != 0) {
        finish_request(request, error_answer(allow_origin, "page commands are sent with POST"));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string command = command_name_from_path(path != nullptr ? path : "");

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::shared_ptr<WebWindow> window = view != nullptr ? app_.window_of(view) : nullptr;
    if (window == nullptr) {
        finish_request(request, error_answer(allow_origin, not_allowed_text(command)));
        return;
    }
    const char* main_frame = webkit_web_view_get_uri(view);
    const Caller caller = classify_caller(origin, main_frame != nullptr ? main_frame : "");
    const AccessCheck& check = app_.settings().access_check;
    if (!check || !check(command, window->label(), window->label(), caller)) {
        finish_request(request, error_answer(allow_origin, not_allowed_text(command)));
        return;
    }

    auto call = std::make_unique<PendingCall>(PendingCall{this, share(request), std::move(command), window->label(),
                                                          allow_origin, request_header(request, "Content-Type"), {}});
    g_autoptr(GInputStream) body = webkit_uri_scheme_request_get_http_body(request);  // transfer full
    if (body == nullptr) {
        dispatch(*call);
        return;
    }
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    g_output_stream_splice_async(
        sink, body,
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr, on_body_read, call.release());
}

void CommandBridge::on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    auto sink = adopt(G_MEMORY_OUTPUT_STREAM(source));
    g_autoptr(GError) error = nullptr;
    if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error) < 0) {
        std::string text = "cannot read the arguments of command `" + call->command + "`: " + error->message;
        finish_request(call->request.get(), error_answer(call->allow_origin, text));
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(sink.get()));
    const gsize size = g_memory_output_stream_get_data_size(sink.get());
    call->body_bytes.assign(bytes, bytes + size);
    call->bridge->dispatch(*call);
}

void CommandBridge::dispatch(PendingCall& call) {
    auto responder = std::make_shared<BridgeResponder>(app_.main_thread(), call.request, call.allow_origin, call.command);
    auto args = decode_arguments(call.command, call.content_type, std::move(call.body_bytes));
    if (!args) {
        responder->reject(args.error());
        return;
    }
    Invoke invoke{call.command, std::move(*args), call.label, call.label, app_.shared_from_this(), responder};
    const bool recognised = app_.command_handler() && app_.command_handler()(invoke);
    if (!recognised) {
        responder->reject(not_found_text(call.command));
    }
}

}  // namespace platform::gtk
