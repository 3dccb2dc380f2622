// The page's connection to the program, the same for the player and the relay: a WebSocket to
// the program that served the page, and the sign of life that keeps the program running.
import { CLOSE_CODES, KEEP_ALIVE, PATHS, SILENCE_LIMIT_MS, SOCKET_SITE } from "../protocol.js";
import { commandFrame, readVariableFrame } from "../protocol_text.js";

// Twice within the program's limit, so that one late sign of life does not end it.
const KEEP_ALIVE_MS = SILENCE_LIMIT_MS / 2;
const RECONNECT_MS = 2000;

/** The connection to the program; `handlers` decide what its events mean for this page. */
export const link = {
  socket: null,
  retry: 0,
  handlers: null,

  /** `site`: the origin of the site this page relays for, which the program is told. */
  open(site = undefined) {
    clearTimeout(this.retry);
    const query = site === undefined ? "" : `?${SOCKET_SITE}=${encodeURIComponent(site)}`;
    const socket = new WebSocket(`ws://${location.host}${PATHS.SOCKET}${query}`);
    this.socket = socket;
    socket.onopen = () => this.handlers.opened();
    socket.onmessage = (message) => {
      const frame = readVariableFrame(message.data);
      if (frame) this.handlers.variable(frame.name, frame.value);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      // A newer page has the program: taking it back is the user's decision, never this page's.
      if (event.code === CLOSE_CODES.IN_USE) {
        this.handlers.inUse(event.reason);
        return;
      }
      if (this.handlers.closed(event.code)) {
        this.retry = setTimeout(() => this.reopen(), RECONNECT_MS);
      }
    };
  },

  /** How the link opens again after a lost connection; the relay puts its own conditions. */
  reopen() { this.open(); },

  close() {
    clearTimeout(this.retry);
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close();
  },

  get connected() { return this.socket?.readyState === WebSocket.OPEN; },

  send(command, args = "", origin = undefined) {
    if (!this.connected) return false;
    this.socket.send(commandFrame(command, String(args), origin));
    return true;
  },
};

/** Keeps the program running while this page is open, connected or not yet. */
export function keepProgramAlive() {
  setInterval(() => link.send(KEEP_ALIVE), KEEP_ALIVE_MS);
}
