// Our web-process extension: the page's side of the command bridge. It gives
// each document `window.__morvaneShell.invoke(name, args)`, sends every call
// to the UI process as a user message that names the exact frame that calls,
// and settles the page's promise from the reply.
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/answer_limits.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/gtk/bridge_wire.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk/web_extension/file_answer.hpp"
#include "platform/gtk/web_extension/one_per_turn.hpp"

namespace platform::gtk::page_bridge {

namespace {

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// What one document's `invoke` knows about where it lives. Weak references:
// the function must not keep its frame, page or document alive.
struct FrameBinding {
    GWeakRef frame;
    GWeakRef page;
    bool opaque_origin = false;
    OnePerTurn* file_reads = nullptr;  // the web process's own, never freed before it ends

    FrameBinding(WebKitFrame* f, WebKitWebPage* p, bool opaque, OnePerTurn* reads)
        : opaque_origin(opaque), file_reads(reads) {
        g_weak_ref_init(&frame, f);
        g_weak_ref_init(&page, p);
    }
    ~FrameBinding() {
        g_weak_ref_clear(&frame);
        g_weak_ref_clear(&page);
    }
    FrameBinding(const FrameBinding&) = delete;
    FrameBinding& operator=(const FrameBinding&) = delete;
};

// One call waiting for its reply: the page's promise functions and its
// allocator, held only until the promise is settled.
struct PendingCall {
    std::string command;
    OnePerTurn* file_reads = nullptr;
    GObjectPtr<JSCValue> resolve;
    GObjectPtr<JSCValue> reject;
    GObjectPtr<JSCValue> allocate;

    void settle(JSCValue* function, JSCValue* value) const {
        auto result = adopt(jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE));
        JSCContext* context = jsc_value_get_context(function);
        if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
    }
    void fulfil(JSCValue* value) const { settle(resolve.get(), value); }
    void fail(const std::string& error) const {
        auto text = adopt(jsc_value_new_string(jsc_value_get_context(reject.get()), error.c_str()));
        settle(reject.get(), text.get());
    }
};

// Runs once per document before any of its scripts, with `send` as its only
// way out. Everything it uses is taken now, before the page can replace it.
// A view of any kind travels as its own bytes.
constexpr const char* definition_script = R"JS((function (send) {
  "use strict";
  const isView = ArrayBuffer.isView;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const Pending = Promise;
  const allocate = (size) => new Buffer(size);
  const invoke = function invoke(name, args) {
    let payload = args === undefined ? {} : args;
    if (isView(payload)) payload = new Bytes(payload.buffer, payload.byteOffset, payload.byteLength);
    const command = String(name);
    return new Pending((resolve, reject) => send(command, payload, resolve, reject, allocate));
  };
  Object.defineProperty(window, "__morvaneShell", {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
}))JS";

std::string argument_error(const std::string& command, const std::string& reason) {
    return "invalid args for command `" + command + "`: " + reason;
}

// The payload: JSON text made by JSC itself (the page's JSON cannot change
// it), or the raw bytes of a buffer. An error text when there is none.
std::variant<GVariant*, std::string> payload_of(JSCValue* args, const std::string& command, bool& bytes) {
    const std::uint8_t* data = nullptr;
    gsize size = 0;
    GText json;
    bytes = jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args);
    if (jsc_value_is_array_buffer(args)) {
        data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(args, &size));
    } else if (jsc_value_is_typed_array(args)) {
        gsize length = 0;
        data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(args, &length));
        size = jsc_value_typed_array_get_size(args);
    } else {
        json.reset(jsc_value_to_json(args, 0));
        JSCContext* context = jsc_value_get_context(args);
        if (JSCException* thrown = jsc_context_get_exception(context)) {
            std::string reason = jsc_exception_get_message(thrown);
            jsc_context_clear_exception(context);
            return argument_error(command, reason);
        }
        if (!json) return argument_error(command, "the arguments are not JSON");
        data = reinterpret_cast<const std::uint8_t*>(json.get());
        size = std::char_traits<char>::length(json.get());
    }
    if (size > max_argument_bytes) {
        return argument_error(command, "the arguments are larger than " + std::to_string(max_argument_bytes) + " bytes");
    }
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    g_autoptr(GError) error = nullptr;
    auto reply = adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
    if (!reply) return call->fail("Command " + call->command + " gave no answer: " + error->message);

    const char* reply_name = webkit_user_message_get_name(reply.get());
    const std::string name = reply_name != nullptr ? reply_name : "";
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    JSCContext* context = jsc_value_get_context(call->resolve.get());
    const bool has_text =
        parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge_wire::text_parameters_type));
    const char* text = nullptr;
    if (has_text) g_variant_get(parameters, "(&s)", &text);

    if (name == bridge_wire::null_reply && parameters == nullptr) {
        auto null = adopt(jsc_value_new_null(context));
        return call->fulfil(null.get());
    }
    if (name == bridge_wire::error_reply && has_text) return call->fail(text);
    GUnixFDList* descriptors = webkit_user_message_get_fd_list(reply.get());
    if (name == bridge_wire::file_reply && has_text && descriptors != nullptr &&
        g_unix_fd_list_get_length(descriptors) == 1) {
        FileDescriptor file(g_unix_fd_list_get(descriptors, 0, nullptr));  // a duplicate of our own
        if (!file) return call->fail(std::string(text) + ": the answer's file did not arrive");
        // Read in turn, one answer per turn of the main loop: read as their
        // replies come, many answers in flight would all be in memory at
        // once, because the page gets no turn to let go of one (and the
        // collector none to take it back) before the next is made.
        OnePerTurn* reads = call->file_reads;
        reads->push([call = std::shared_ptr<PendingCall>(std::move(call)),
                     file = std::make_shared<FileDescriptor>(std::move(file)), name = std::string(text)] {
            auto buffer = read_file_answer(call->allocate.get(), std::move(*file), name);
            if (auto* error_text = std::get_if<std::string>(&buffer)) return call->fail(*error_text);
            call->fulfil(std::get<GObjectPtr<JSCValue>>(buffer).get());
        });
        return;
    }
    call->fail("Command " + call->command + " gave an answer of unknown shape");
}

// The command name as UTF-8 text. A name that is not valid text without NUL,
// or too long to be any command's, gives "" and, in `refused`, a printable
// form of it for the refusal.
std::string command_name(JSCValue* name, std::string& refused) {
    GBytesPtr bytes(jsc_value_to_string_as_bytes(name));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    std::string text = data != nullptr ? std::string(data, size) : std::string();
    if (text.size() <= bridge_wire::max_command_bytes && text.find('\0') == std::string::npos &&
        g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return text;
    }
    std::string printable;
    for (char c : text) printable += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    GText valid(g_utf8_make_valid(printable.data(), static_cast<gssize>(printable.size())));
    refused = valid.get();
    return {};
}

// `send(name, payload, resolve, reject, allocate)`, reachable only from the
// document's own `invoke`.
void on_send(GPtrArray* args, gpointer data) {
    auto& binding = *static_cast<FrameBinding*>(data);
    if (args->len != 5) return;
    auto value = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
    auto call = std::make_unique<PendingCall>();
    call->file_reads = binding.file_reads;
    call->resolve = retain(value(2));
    call->reject = retain(value(3));
    call->allocate = retain(value(4));
    // A string already, so nothing of the page runs here. The name is kept
    // exactly: one that a message cannot carry as text (a NUL inside, broken
    // UTF-16, an endless name) names no command and is refused here.
    std::string refused_name;
    call->command = command_name(value(0), refused_name);
    if (!refused_name.empty()) return call->fail("Command " + refused_name + " not allowed by ACL");

    auto frame = adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&binding.frame)));
    auto page = adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&binding.page)));
    if (!frame || !page) return call->fail("Command " + call->command + " not allowed by ACL");

    // A function kept from an earlier document of this frame must not speak
    // for the document that the frame shows now.
    auto frame_context = adopt(webkit_frame_get_js_context_for_script_world(frame.get(), webkit_script_world_get_default()));
    const bool same_document = frame_context.get() == jsc_context_get_current();
    const char* uri = webkit_frame_get_uri(frame.get());
    // An address the message cannot carry as text is no address: refused.
    const std::string address = uri != nullptr && g_utf8_validate(uri, -1, nullptr) ? uri : "";
    const bool main_frame = webkit_frame_is_main_frame(frame.get()) != FALSE;

    // Everything about the frame is taken before the payload is made: making
    // it runs the page's code (a `toJSON`), which may take the frame out of
    // its document, and a frame so detached must not be asked again.
    frame.reset();
    bool bytes = false;
    auto payload = payload_of(value(1), call->command, bytes);
    if (auto* error_text = std::get_if<std::string>(&payload)) return call->fail(*error_text);

    GVariant* parameters = g_variant_new("(ssbbb@ay)", call->command.c_str(), address.c_str(), main_frame,
                                         binding.opaque_origin || !same_document, bytes,
                                         std::get<GVariant*>(payload));
    WebKitUserMessage* message = webkit_user_message_new(bridge_wire::call_message, parameters);
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, on_reply, call.release());
}

// Whether the document that now owns the frame's window has an opaque
// origin (a sandboxed frame, a data: document). Read once, before any of its
// scripts can shadow `origin`.
bool origin_is_opaque(JSCContext* context) {
    auto verdict = adopt(jsc_context_evaluate(context, "self.origin === \"null\"", -1));
    if (jsc_context_get_exception(context) != nullptr) {
        jsc_context_clear_exception(context);
        return true;
    }
    return !verdict || jsc_value_to_boolean(verdict.get());
}

void define_bridge(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer file_reads) {
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context) return;
    auto binding = std::make_unique<FrameBinding>(frame, page, origin_is_opaque(context.get()),
                                                  static_cast<OnePerTurn*>(file_reads));
    // The function owns the binding from here on and frees it with itself.
    auto send = adopt(jsc_value_new_function_variadic(
        context.get(), nullptr, G_CALLBACK(on_send), binding.release(),
        [](gpointer data) { std::unique_ptr<FrameBinding> owned(static_cast<FrameBinding*>(data)); }, G_TYPE_NONE));
    auto definition = adopt(jsc_context_evaluate(context.get(), definition_script, -1));
    if (definition) {
        auto done = adopt(jsc_value_function_call(definition.get(), JSC_TYPE_VALUE, send.get(), G_TYPE_NONE));
    }
    if (jsc_context_get_exception(context.get()) != nullptr) jsc_context_clear_exception(context.get());
}

}  // namespace

}  // namespace platform::gtk::page_bridge

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    using platform::gtk::page_bridge::OnePerTurn;
    // One queue of file reads for the whole web process, owned by the
    // extension, which lives as long as the process.
    auto reads = std::make_unique<OnePerTurn>();
    OnePerTurn* file_reads = reads.get();
    g_object_set_data_full(G_OBJECT(extension), "morvane-file-reads", reads.release(),
                           [](gpointer data) { std::unique_ptr<OnePerTurn> owned(static_cast<OnePerTurn*>(data)); });
    // The page's main world only: isolated worlds of other scripts get nothing.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(platform::gtk::page_bridge::define_bridge), file_reads);
}
