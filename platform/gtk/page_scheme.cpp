/*
 * Serves the local page scheme: each request arrives on the main thread, the application's scheme
 * handler answers it on a task-runtime worker, and the answer is posted back to the main thread to
 * finish the request. A missing handler or a thrown exception becomes a plain-text failure
 * response instead of leaving the request unanswered. The `GtkApp` passed as callback data is used
 * by reference from both threads, so it must outlive every request in flight.
 */
#include "platform/gtk/page_scheme.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/app.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/gtk/main_thread_check.hpp"
#include "platform/gtk/scheme_response.hpp"

namespace platform::gtk {

namespace {

// The text becomes the body byte for byte, labelled as UTF-8 plain text.
SchemeResponse failure(int status, std::string_view text) {
    SchemeResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body.assign(text.begin(), text.end());
    return response;
}

SchemeResponse answer_on_worker(const SchemeHandler& handler, const std::string& address) {
    // With no handler set, every request gets a 404.
    if (!handler) {
        return failure(404, "not found");
    }
    // A handler's exception becomes a 500 whose body is its message, so nothing escapes the
    // worker.
    try {
        return handler(address, local_origin);
    } catch (const std::exception& error) {
        return failure(500, error.what());
    }
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    GtkApp& app = *static_cast<GtkApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The request is kept in a shared holder that crosses both threads until it is finished.
    std::shared_ptr<WebKitURISchemeRequest> held = share(request);
    // The URI is copied into a string because the worker runs after this callback returns; a null
    // URI becomes "".
    app.tasks().spawn([&app, held = std::move(held), address = std::string(uri != nullptr ? uri : "")]() mutable {
        SchemeResponse response = answer_on_worker(app.settings().local_scheme, address);
        // The request moves on whole, so its last reference drops on the main thread.
        app.main_thread().post([held = std::move(held), response = std::move(response)]() mutable {
            finish_request(held.get(), std::move(response));
        });
    });
}

}  // namespace

void register_page_scheme(GtkApp& app) {
    MORVANE_VERIFY_ON_MAIN_THREAD();
    const std::string scheme(local_scheme);
    webkit_web_context_register_uri_scheme(app.web_context(), scheme.c_str(), on_request, &app, nullptr);
}

}  // namespace platform::gtk
