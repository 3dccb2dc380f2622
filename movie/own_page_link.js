// The link of the library's Web MIDI on the program's own page: a connection of its own to the
// program, which serves it as a Web MIDI session beside the page that has the program (the
// player in this tab or another), so that neither takes the program from the other. It has the
// shape the Web MIDI session expects of a link: "variable" and "state" events, send() and close().
import { CLOSE_CODES, SOCKET_WEB_MIDI, SOCKET_WEB_MIDI_ON } from "./protocol.js";
import { ProgramSocket } from "./program_socket.js";
import { argsText } from "./protocol_text.js";

export class OwnPageLink extends EventTarget {
  /** @type {"connecting" | "connected" | "disconnected" | "closed"} */
  state = "connecting";
  #socket = new ProgramSocket();

  constructor() {
    super();
    this.#socket.handlers = {
      opened: () => this.#setState("connected"),
      variable: (name, value) =>
        this.dispatchEvent(new CustomEvent("variable", { detail: { name, value } })),
      // A session is never taken over; a program that did so anyway is left alone, as any page
      // leaves a program taken from it.
      inUse: () => this.#setState("disconnected"),
      // Gone for good only when the program no longer lets this origin in; anything else is tried
      // again, as the program may come back.
      closed: (code) => {
        this.#setState("disconnected");
        return code !== CLOSE_CODES.SITE_REMOVED;
      },
    };
    this.#socket.open({ [SOCKET_WEB_MIDI]: SOCKET_WEB_MIDI_ON });
  }

  /**
   * Resolves once the program has taken the connection; rejects when it has not within
   * `timeoutMs`, and stops trying then.
   * @param {number} timeoutMs
   * @returns {Promise<OwnPageLink>}
   */
  opened(timeoutMs) {
    if (this.state === "connected") return Promise.resolve(this);
    return new Promise((resolve, reject) => {
      const onState = () => {
        if (this.state !== "connected") return;
        clearTimeout(timer);
        this.removeEventListener("state", onState);
        resolve(this);
      };
      const timer = setTimeout(() => {
        this.removeEventListener("state", onState);
        this.close();
        reject(new Error(`the program did not answer at ${location.host} within ${timeoutMs} ms ` +
                         "(is it running?)"));
      }, timeoutMs);
      this.addEventListener("state", onState);
    });
  }

  /**
   * @param {string} command
   * @param {string | number | Array<string | number>} [args]
   */
  send(command, args = "") {
    this.#socket.send(String(command), argsText(args));
  }

  close() {
    this.#socket.close();
    this.#setState("closed");
  }

  /** @param {"connecting" | "connected" | "disconnected" | "closed"} state */
  #setState(state) {
    if (this.state === state || this.state === "closed") return;
    this.state = state;
    this.dispatchEvent(new CustomEvent("state", { detail: { state } }));
  }
}
