// The end-to-end program trusts one certificate, made by the test for its
// loopback service, for 127.0.0.1 alone. The product never links this file.
#include <cstdio>
#include <cstdlib>

#include "platform/gobject_ptr.hpp"
#include "platform/gtk/test_certificates.hpp"

namespace platform::gtk {

void trust_test_certificates(WebKitWebContext* context) {
    const char* file = std::getenv("MORVANE_E2E_CERTIFICATE");
    if (file == nullptr || *file == '\0') return;
    g_autoptr(GError) error = nullptr;
    auto certificate = adopt(g_tls_certificate_new_from_file(file, &error));
    if (!certificate) {
        std::fprintf(stderr, "test certificate %s: %s\n", file, error->message);
        return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), "127.0.0.1");
}

}  // namespace platform::gtk
