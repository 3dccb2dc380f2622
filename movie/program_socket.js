// A WebSocket to the program that served this document, as the page (its player and its relay)
// and the library's Web MIDI on the program's own page hold one: the frames both ways, the sign
// of life that keeps the program running, and the retry after a lost connection.
import { CLOSE_CODES, KEEP_ALIVE, PATHS, SILENCE_LIMIT_MS } from "./protocol.js";
import { commandFrame, readVariableFrame } from "./protocol_text.js";

// Twice within the program's limit, so that one late sign of life does not end it.
const KEEP_ALIVE_MS = SILENCE_LIMIT_MS / 2;
const RECONNECT_MS = 2000;

/**
 * The address of the program's socket with `query`'s items, which tell the program what the
 * connection is for (SOCKET_SITE, SOCKET_WEB_MIDI).
 * @param {Record<string, string>} query
 */
function socketAddress(query) {
  const items = Object.entries(query)
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(value)}`);
  return `ws://${location.host}${PATHS.SOCKET}${items.length > 0 ? `?${items.join("&")}` : ""}`;
}

/**
 * One connection to the program. Its `handlers` decide what its events mean for its owner:
 * opened(), variable(name, value), inUse(reason) and closed(code), whose result says whether to
 * connect again (through reopen(), which an owner may replace to put conditions of its own).
 */
export class ProgramSocket {
  /** @type {{opened(): void, variable(name: string, value: string): void,
   *          inUse(reason: string): void, closed(code: number): boolean} | null} */
  handlers = null;
  /** @type {WebSocket | null} */
  #socket = null;
  /** @type {Record<string, string>} */
  #query = {};
  #retry = 0;
  #keepAlive = 0;

  /** @param {Record<string, string>} [query] */
  open(query = {}) {
    this.#stop();
    this.#query = query;
    const socket = new WebSocket(socketAddress(query));
    this.#socket = socket;
    socket.onopen = () => {
      this.#keepAlive = setInterval(() => this.send(KEEP_ALIVE), KEEP_ALIVE_MS);
      this.handlers.opened();
    };
    socket.onmessage = (message) => {
      const frame = readVariableFrame(message.data);
      if (frame) this.handlers.variable(frame.name, frame.value);
    };
    socket.onclose = (event) => {
      if (this.#socket !== socket) return;
      this.#stop();
      // A newer page has the program: taking it back is the user's decision, never this page's.
      if (event.code === CLOSE_CODES.IN_USE) {
        this.handlers.inUse(event.reason);
        return;
      }
      if (this.handlers.closed(event.code)) {
        this.#retry = setTimeout(() => this.reopen(), RECONNECT_MS);
      }
    };
  }

  /** How the socket opens again after a lost connection: as it opened last. */
  reopen() { this.open(this.#query); }

  close() { this.#stop(); }

  get connected() { return this.#socket?.readyState === WebSocket.OPEN; }

  /**
   * Sends a command, and says whether it went: nothing goes while not connected.
   * @param {string} command
   * @param {string} [args]
   * @param {string} [origin] the site a relay sends it for
   */
  send(command, args = "", origin = undefined) {
    if (!this.connected) return false;
    this.#socket.send(commandFrame(command, String(args), origin));
    return true;
  }

  // Ends the socket, its sign of life and a retry still to come; its close is no longer heard.
  #stop() {
    clearTimeout(this.#retry);
    clearInterval(this.#keepAlive);
    const socket = this.#socket;
    this.#socket = null;
    if (socket && socket.readyState !== WebSocket.CLOSED) socket.close();
  }
}
