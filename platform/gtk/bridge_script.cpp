#include "platform/gtk/bridge_script.hpp"

namespace platform::gtk {

std::string_view bridge_script() {
    // A string body gets text/plain;charset=UTF-8 and a buffer body gets no
    // content type: both keep the cross-scheme POST a simple request, so no
    // preflight doubles each call. The answer kind is read from the status
    // and the (always readable) Content-Type.
    static constexpr std::string_view script = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__morvaneShell")) return;
  const endpoint = "morvane-ipc://localhost/";
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  async function invoke(name, args) {
    const body = isBytes(args) ? args : JSON.stringify(args === undefined ? {} : args);
    let response;
    try {
      response = await fetch(endpoint + encodeURIComponent(String(name)), {
        method: "POST", body, cache: "no-store", credentials: "omit",
      });
    } catch (error) {
      throw String(error);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    return JSON.parse(await response.text());
  }
  Object.defineProperty(window, "__morvaneShell", {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
})();
)JS";
    return script;
}

}  // namespace platform::gtk
