/*
 * Turns a `SchemeResponse` into WebKit's answer for a scheme request. The body vector moves to the
 * heap under a `GBytes` that frees it, a memory stream reads from it, and then the status and
 * headers are set. Each Content-Type header also sets the response's content type while still
 * being sent as an ordinary header.
 */
#include "platform/gtk/scheme_response.hpp"

#include <memory>
#include <utility>

#include <libsoup/soup.h>

#include "platform/gobject_ptr.hpp"
#include "platform/gtk/main_thread_check.hpp"

namespace platform::gtk {

namespace {

// The body stays in its vector until WebKit has read it; GLib frees it.
GBytesPtr bytes_owning(Bytes body) {
    // The vector moves to the heap so its buffer address stays fixed until GLib's free function
    // deletes it; the data pointer and size are taken before ownership is released.
    auto owned = std::make_unique<Bytes>(std::move(body));
    const std::uint8_t* data = owned->data();
    const gsize size = owned->size();
    return GBytesPtr(g_bytes_new_with_free_func(data, size, [](gpointer vector) {
        std::unique_ptr<Bytes>(static_cast<Bytes*>(vector));
    }, owned.release()));
}

// Names are compared ignoring ASCII case, so "content-type" also matches.
bool is_content_type(const std::string& name) { return g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0; }

}  // namespace

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    if (webkit_uri_scheme_request_get_web_view(request) == nullptr) {
        return;
    }
    // The length is read before the body is moved out of the response.
    const auto length = static_cast<gint64>(response.body.size());
    GBytesPtr body = bytes_owning(std::move(response.body));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));
    auto answer = adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // With several Content-Type headers, the last one sets the content type; every one is
        // still appended.
        if (is_content_type(name)) {
            webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace platform::gtk
