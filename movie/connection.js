// The connection to the program through its page in a hidden frame: connect() and
// TremolynxConnection, which the library exports (see tremolynx.js).
import { COMMANDS, DEFAULT_PORT, LOAD_RESULTS, PATHS, PROGRAM_HOST, SITE_ACCESS, SITE_CONNECTION,
         SITE_MESSAGE_KEYS, VARIABLES } from "./protocol.js";
import { argsText } from "./protocol_text.js";

// How long connect() waits for the program's page to answer at all, and for the user's answer.
const DEFAULT_TIMEOUT_MS = 5000;
const DEFAULT_ACCESS_TIMEOUT_MS = 5 * 60 * 1000;
// How often connect() asks the program's page until it answers, as a page still loading may
// miss the first question.
const ASK_INTERVAL_MS = 250;
// How long the promises of a connection wait for the program's answer by default.
const DEFAULT_VARIABLE_TIMEOUT_MS = 30000;
const DEFAULT_LOAD_TIMEOUT_MS = 60000;
const DEFAULT_SEQUENCE_TIMEOUT_MS = 10 * 60 * 1000;

/**
 * @typedef {object} ConnectOptions
 * @property {number} [port] the program's port (17393 unless it was started on another one)
 * @property {number} [timeoutMs] how long to wait for the program's page to answer at all;
 *   no answer in that time means that the program is not running
 * @property {number} [accessTimeoutMs] how long to wait for the user's answer to the question
 *   whether this site may use the program
 * @property {boolean} [sysex] whether this site also asks to send and receive system exclusive
 *   messages (Web MIDI); the user is asked for that too
 * @property {boolean} [webMidi] whether the connection is for Web MIDI alone, as requestMIDIAccess
 *   makes it: the program keeps it as a Web MIDI session of its own, which runs only the `midi…`
 *   commands and never takes the program from another window, nor is taken by one
 */

/**
 * @typedef {"connected" | "disconnected" | "in-use" | "closed"} ConnectionState
 * "disconnected": the program went away (it is reconnected by itself when it comes back);
 * "in-use": another window took the program (connect again to take it back);
 * "closed": close() was called.
 */

/**
 * A "variable" event: the program set the variable `name` to `value` (always text).
 * @typedef {CustomEvent<{name: string, value: string}>} VariableEvent
 */

/**
 * A "state" event: the connection changed to `state`.
 * @typedef {CustomEvent<{state: ConnectionState}>} StateEvent
 */

/** Explanations of the program's "loaded" values other than "0". */
const LOAD_FAILURES = {
  [LOAD_RESULTS.DOWNLOAD_FAILED]: "the download failed",
  [LOAD_RESULTS.REFUSED]: "the address was refused: files may only come from this site",
};

/**
 * The connection to the program through its page in a hidden frame.
 * Events: "variable" ({@link VariableEvent}), "state" ({@link StateEvent}).
 */
export class TremolynxConnection extends EventTarget {
  /** @type {HTMLIFrameElement | null} */
  #frame;
  #programOrigin;
  /** @type {(event: MessageEvent) => void} */
  #listener;
  /** @type {ConnectionState} */
  #state = "connected";
  /** @type {Map<string, string>} */
  #latest = new Map();

  /**
   * Made by {@link connect}; not meant to be constructed directly.
   * @param {HTMLIFrameElement} frame
   * @param {string} programOrigin
   * @param {Map<string, string>} latest variables already received
   */
  constructor(frame, programOrigin, latest) {
    super();
    this.#frame = frame;
    this.#programOrigin = programOrigin;
    this.#latest = latest;
    this.#listener = (event) => this.#receive(event);
    window.addEventListener("message", this.#listener);
  }

  /** @returns {ConnectionState} */
  get state() {
    return this.#state;
  }

  /** The program's version ("9"), or undefined when it has not said. */
  get version() {
    return this.#latest.get(VARIABLES.VERSION);
  }

  /**
   * The latest value of a variable, or undefined.
   * @param {string} name
   * @returns {string | undefined}
   */
  latest(name) {
    return this.#latest.get(name);
  }

  /**
   * Sends one command of the program's movie protocol, for example
   * send("noteOn", "0,60,100") or send("loadAndPlayMidiFile", "https://example.org/a.mid").
   * Commands sent while disconnected are lost. The program refuses the commands of
   * {@link WITHHELD_FROM_SITES} ("setDomain", "update", "Quit" and "requestAccess") when they come
   * from a site.
   * @param {string} command
   * @param {string | number | Array<string | number>} [args] several values are joined by commas
   */
  send(command, args = "") {
    if (!this.#frame) throw new Error("Tremolynx: the connection is closed");
    this.#frame.contentWindow?.postMessage(
      { [SITE_MESSAGE_KEYS.COMMAND]: String(command), [SITE_MESSAGE_KEYS.ARGS]: argsText(args) },
      this.#programOrigin);
  }

  /** Ends the connection: the hidden frame goes, and with it the page's connection. */
  close() {
    if (!this.#frame) return;
    window.removeEventListener("message", this.#listener);
    this.#frame.remove();
    this.#frame = null;
    this.#setState("closed");
  }

  /**
   * Waits for the next value of `name` that `accept` accepts (any value by default).
   * @param {string} name
   * @param {{accept?: (value: string) => boolean, timeoutMs?: number}} [options]
   * @returns {Promise<string>}
   */
  nextVariable(name, { accept = () => true, timeoutMs = DEFAULT_VARIABLE_TIMEOUT_MS } = {}) {
    return new Promise((resolve, reject) => {
      const done = () => {
        clearTimeout(timer);
        this.removeEventListener("variable", onVariable);
        this.removeEventListener("state", onState);
      };
      /** @param {Event} event */
      const onVariable = (event) => {
        const { detail } = /** @type {VariableEvent} */ (event);
        if (detail.name !== name || !accept(detail.value)) return;
        done();
        resolve(detail.value);
      };
      const onState = () => {
        if (this.#state === "connected") return;
        done();
        reject(new Error(`Tremolynx: the connection ended (${this.#state}) before "${name}" came`));
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`Tremolynx: no "${name}" from the program within ${timeoutMs} ms`));
      }, timeoutMs);
      this.addEventListener("variable", onVariable);
      this.addEventListener("state", onState);
    });
  }

  /**
   * Plays one note of a given length and resolves once it has ended. The program times the
   * note itself, so it keeps its length whatever this page does meanwhile.
   * @param {number} note 0 to 127, 60 is middle C
   * @param {{channel?: number, velocity?: number, durationMs?: number}} [options]
   * @returns {Promise<void>}
   */
  playNote(note, { channel = 0, velocity = 100, durationMs = 500 } = {}) {
    this.send(COMMANDS.NOTE, [channel, note, velocity, durationMs]);
    return new Promise((resolve) => setTimeout(resolve, durationMs));
  }

  /**
   * Starts a note that sounds until {@link noteOff}.
   * @param {number} note
   * @param {{channel?: number, velocity?: number}} [options]
   */
  noteOn(note, { channel = 0, velocity = 100 } = {}) {
    this.send(COMMANDS.NOTE_ON, [channel, note, velocity]);
  }

  /**
   * @param {number} note
   * @param {{channel?: number, velocity?: number}} [options]
   */
  noteOff(note, { channel = 0, velocity = 0 } = {}) {
    this.send(COMMANDS.NOTE_OFF, [channel, note, velocity]);
  }

  /**
   * Loads a MIDI file from this site (an http or https address on this site's own host, or a
   * name relative to the base address set with "setBaseURL") and plays it. Resolves with the
   * file's length in ticks once it is loaded and playing; rejects when the download fails or
   * when the program refuses the address (it answers "loaded" -2 at once then, for an address
   * that is not on this site's own host), and after `timeoutMs` without an answer (a file that
   * is no MIDI file gets none).
   * @param {string} address
   * @param {{play?: boolean, timeoutMs?: number}} [options] play: false loads without playing
   * @returns {Promise<{durationTicks: number}>}
   */
  async loadMidiFile(address, { play = true, timeoutMs = DEFAULT_LOAD_TIMEOUT_MS } = {}) {
    const loaded = this.nextVariable(VARIABLES.LOADED, { timeoutMs }).catch((error) => {
      // A refused address is answered at once (below): no answer in time means a busy program or
      // a file that is no MIDI file. The message keeps the wording sites have always seen.
      throw new Error(`${error.message}; is ${address} on this site's own host?`);
    });
    this.send(play ? COMMANDS.LOAD_AND_PLAY_MIDI_FILE : COMMANDS.LOAD_MIDI_FILE, address);
    const value = await loaded;
    if (value !== LOAD_RESULTS.LOADED) {
      const why = LOAD_FAILURES[/** @type {"-1" | "-2"} */ (value)] ?? `the answer was ${value}`;
      throw new Error(`Tremolynx: cannot load ${address}: ${why}`);
    }
    return { durationTicks: Number(this.#latest.get(VARIABLES.DURATION) ?? 0) };
  }

  /** Starts recording what is played on the MIDI inputs, as a new sequence. */
  startRecording() {
    this.send(COMMANDS.RECORD_SEQUENCE);
  }

  /**
   * Stops recording and resolves with the recorded sequence as its exchange text
   * ({@link SEQUENCE_ITEM_CHARS} hexadecimal digits an item), which {@link playSequence} plays
   * back.
   * @param {{timeoutMs?: number}} [options]
   * @returns {Promise<string>}
   */
  async stopRecording({ timeoutMs = DEFAULT_VARIABLE_TIMEOUT_MS } = {}) {
    const text = this.nextVariable(VARIABLES.RECORD_SEQUENCE_END, { timeoutMs });
    this.send(COMMANDS.STOP_RECORD_SEQUENCE);
    return text;
  }

  /**
   * Records for `durationMs` and resolves with the sequence text.
   * @param {number} durationMs
   * @returns {Promise<string>}
   */
  async record(durationMs) {
    this.startRecording();
    await new Promise((resolve) => setTimeout(resolve, durationMs));
    return this.stopRecording();
  }

  /**
   * Plays a sequence text and resolves when it has ended (run out or stopped with
   * send("stopSequence")).
   * @param {string} text
   * @param {{timeoutMs?: number}} [options]
   * @returns {Promise<void>}
   */
  async playSequence(text, { timeoutMs = DEFAULT_SEQUENCE_TIMEOUT_MS } = {}) {
    const ended = this.nextVariable(VARIABLES.SEQUENCE_END, { timeoutMs });
    this.send(COMMANDS.PLAY_SEQUENCE, text);
    await ended;
  }

  /** @param {MessageEvent} event */
  #receive(event) {
    if (!this.#frame || event.source !== this.#frame.contentWindow) return;
    if (event.origin !== this.#programOrigin) return;
    const data = event.data;
    if (!data || typeof data !== "object") return;
    const name = data[SITE_MESSAGE_KEYS.VARIABLE];
    const connection = data[SITE_MESSAGE_KEYS.CONNECTION];
    if (typeof name === "string") {
      const value = String(data[SITE_MESSAGE_KEYS.VALUE] ?? "");
      this.#latest.set(name, value);
      this.dispatchEvent(new CustomEvent("variable", { detail: { name, value } }));
    } else if (connection === SITE_CONNECTION.CLOSED) {
      this.#setState("disconnected");
    } else if (connection === SITE_CONNECTION.IN_USE) {
      this.#setState("in-use");
    } else if (data[SITE_MESSAGE_KEYS.ACCESS] === SITE_ACCESS.GRANTED) {
      // Granted again after the program came back.
      this.#setState("connected");
    }
  }

  /** @param {ConnectionState} state */
  #setState(state) {
    if (this.#state === state) return;
    this.#state = state;
    this.dispatchEvent(new CustomEvent("state", { detail: { state } }));
  }
}

/**
 * Connects to the program running on this computer. Resolves once the user has allowed this
 * site (at once when allowed before); rejects with an Error that says why otherwise: the
 * program is not running, the user denied access, or nobody answered.
 * @param {ConnectOptions} [options]
 * @returns {Promise<TremolynxConnection>}
 */
export function connect({ port = DEFAULT_PORT, timeoutMs = DEFAULT_TIMEOUT_MS,
                          accessTimeoutMs = DEFAULT_ACCESS_TIMEOUT_MS, sysex = false,
                          webMidi = false } = {}) {
  const programOrigin = `http://${PROGRAM_HOST}:${port}`;
  const frame = document.createElement("iframe");
  frame.src = `${programOrigin}${PATHS.PAGE}`;
  frame.title = "Tremolynx";
  // Loopback access is delegated to the frame where the browser knows these policies.
  frame.allow = "loopback-network; local-network-access";
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  frame.style.cssText = "position:absolute;width:0;height:0;border:0;visibility:hidden";

  return new Promise((resolve, reject) => {
    /** @type {Map<string, string>} */
    const latest = new Map();
    let answered = false;
    let asking = null;
    // `kind` tells requestMIDIAccess a refusal ("denied", "unanswered") from a failure.
    const fail = (/** @type {string} */ reason, kind = "failed") => {
      finish();
      frame.remove();
      reject(Object.assign(new Error(`Tremolynx: ${reason}`), { tremolynxReason: kind }));
    };
    const finish = () => {
      clearTimeout(noAnswer);
      clearTimeout(noDecision);
      clearInterval(asking);
      window.removeEventListener("message", onMessage);
    };
    /** @param {MessageEvent} event */
    const onMessage = (event) => {
      if (event.source !== frame.contentWindow || event.origin !== programOrigin) return;
      const data = event.data;
      if (!data || typeof data !== "object") return;
      const access = data[SITE_MESSAGE_KEYS.ACCESS];
      const connection = data[SITE_MESSAGE_KEYS.CONNECTION];
      if (typeof data[SITE_MESSAGE_KEYS.VARIABLE] === "string") {
        latest.set(data[SITE_MESSAGE_KEYS.VARIABLE], String(data[SITE_MESSAGE_KEYS.VALUE] ?? ""));
      } else if (access === SITE_ACCESS.ASKING && !answered) {
        answered = true;
        clearInterval(asking);
        clearTimeout(noAnswer);
        noDecision = setTimeout(() => fail("nobody answered the question whether " +
                                           `${location.origin} may use the program`, "unanswered"),
                                accessTimeoutMs);
      } else if (access === SITE_ACCESS.GRANTED) {
        finish();
        resolve(new TremolynxConnection(frame, programOrigin, latest));
      } else if (access === SITE_ACCESS.DENIED) {
        fail(`access denied: the user did not allow ${location.origin} to use the program`, "denied");
      } else if (connection === SITE_CONNECTION.IN_USE || connection === SITE_CONNECTION.CLOSED) {
        fail("the program closed the connection before access was granted");
      }
    };
    const noAnswer = setTimeout(() => fail(`the program is not running (no answer from ` +
                                           `${programOrigin}/ within ${timeoutMs} ms)`),
                                timeoutMs);
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let noDecision;
    window.addEventListener("message", onMessage);
    // The frame's first message from this page starts the question; it is repeated until the
    // page answers, as a page still loading may miss it. A frame that shows the browser's error
    // page (no program) never receives it, because its origin differs.
    frame.addEventListener("load", () => {
      const request = { [SITE_MESSAGE_KEYS.ACCESS]: SITE_ACCESS.REQUEST };
      if (sysex) request[SITE_MESSAGE_KEYS.SYSEX] = true;
      if (webMidi) request[SITE_MESSAGE_KEYS.WEB_MIDI] = true;
      const ask = () => frame.contentWindow?.postMessage(request, programOrigin);
      ask();
      asking = setInterval(ask, ASK_INTERVAL_MS);
    });
    (document.body ?? document.documentElement).append(frame);
  });
}
