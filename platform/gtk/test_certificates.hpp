#pragma once
// Extra certificates for loopback test services. The product links a version
// that adds none (morvane_test_certificates_none); only the end-to-end program
// links one that trusts its test server's certificate.
#include <webkit2/webkit2.h>

namespace platform::gtk {

void trust_test_certificates(WebKitWebContext* context);

}  // namespace platform::gtk
