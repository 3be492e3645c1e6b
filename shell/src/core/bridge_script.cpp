#include "vessa/bridge_script.h"

namespace vessa {

namespace {

// Calls are simple CORS requests (POST with a text or binary body and no
// custom header), so no preflight doubles their cost. Answers come back as
// JSON data, never as script.
constexpr std::string_view kScript = R"js((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__vessaIpc")) return;
  const endpoint = "vessa-ipc://localhost/";
  const random = new Uint32Array(4);
  crypto.getRandomValues(random);
  const channel = Array.from(random, (n) => n.toString(16)).join("");
  const handlers = new Map();
  let polling = false;
  const post = (path, body) => fetch(endpoint + path, { method: "POST", body, cache: "no-store" });
  const invoke = (command, args = {}) => {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    return post(encodeURIComponent(command) + (raw ? "?raw=1" : ""), raw ? args : JSON.stringify(args))
      .then((response) => response.json())
      .then((answer) => ("ok" in answer ? answer.ok : Promise.reject(answer.error)));
  };
  const poll = () => {
    post(".events?channel=" + channel, "")
      .then((response) => response.json())
      .then((answer) => {
        for (const e of answer.ok || []) {
          for (const id of e.ids) {
            const handler = handlers.get(id);
            if (!handler) continue;
            try {
              handler({ event: e.event, id, payload: e.payload });
            } catch (error) {
              console.error(error);
            }
          }
        }
        if (handlers.size > 0 && !answer.error) poll(); else polling = false;
      }, () => { polling = false; });
  };
  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event, channel }).then((id) => {
      handlers.set(id, handler);
      if (!polling) { polling = true; poll(); }
      return id;
    });
  const unlisten = (id) => {
    handlers.delete(id);
    return invoke("plugin:event|unlisten", { id, channel });
  };
  Object.defineProperty(window, "__vessaIpc", {
    value: Object.freeze({ invoke, listen, unlisten }),
    enumerable: false, writable: false, configurable: false,
  });
})();
)js";

}  // namespace

// The view points at a static constant, so it stays valid for the whole run. In the script, the
// own-property guard makes a second run do nothing. Polling stops when no handlers remain, when an
// answer carries an error or when the fetch fails, and the next listen starts it again.
std::string_view bridge_script() {
  return kScript;
}

}  // namespace vessa
