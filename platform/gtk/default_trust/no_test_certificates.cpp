#include "platform/gtk/test_certificates.hpp"

namespace platform::gtk {

// The system's trust store decides alone.
void trust_test_certificates(WebKitWebContext*) {}

}  // namespace platform::gtk
