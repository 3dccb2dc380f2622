// On its own, the page also lends its connection to scripts of its own window, which is how the
// client library's Web MIDI runs on the program's own page: a { command, args } message posted
// to this window from this origin goes to the program as the page's own command, and every
// variable the program sets is posted back as { variable, value }. The page says when it is
// connected ({ access: "granted" }, also in answer to { access: "request" }) and when it lost
// the program ({ connection: "in-use" | "closed" }), in the words the relay uses for a site.
// Other frames, even of this origin, are not heard.
import { SITE_ACCESS, SITE_CONNECTION, SITE_MESSAGE_KEYS } from "../protocol.js";
import { link } from "./link.js";

export function relayOwnWindow() {
  const post = (message) => window.postMessage(message, location.origin);
  const player = link.handlers;
  link.handlers = {
    opened() {
      player.opened();
      post({ [SITE_MESSAGE_KEYS.ACCESS]: SITE_ACCESS.GRANTED });
    },
    variable(name, value) {
      player.variable(name, value);
      post({ [SITE_MESSAGE_KEYS.VARIABLE]: name, [SITE_MESSAGE_KEYS.VALUE]: value });
    },
    inUse(reason) {
      player.inUse(reason);
      post({ [SITE_MESSAGE_KEYS.CONNECTION]: SITE_CONNECTION.IN_USE });
    },
    closed() {
      const again = player.closed();
      post({ [SITE_MESSAGE_KEYS.CONNECTION]: SITE_CONNECTION.CLOSED });
      return again;
    },
  };

  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== location.origin) return;
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (data[SITE_MESSAGE_KEYS.ACCESS] === SITE_ACCESS.REQUEST) {
      if (link.connected) post({ [SITE_MESSAGE_KEYS.ACCESS]: SITE_ACCESS.GRANTED });
      return;
    }
    if (typeof data[SITE_MESSAGE_KEYS.COMMAND] !== "string") return;
    const args = data[SITE_MESSAGE_KEYS.ARGS];
    link.send(data[SITE_MESSAGE_KEYS.COMMAND], typeof args === "string" ? args : "");
  });
}
