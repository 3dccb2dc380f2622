// The W3C Web MIDI API (navigator.requestMIDIAccess and what it gives) on top of the program's
// MIDI commands, so that existing Web MIDI code runs in any browser with the program's devices.
// The library (tremolynx.js) exports requestMIDIAccess(), install() and the classes.
//
// The program speaks in its own time (microseconds of its monotonic clock); pages in
// performance.now() milliseconds. The offset between the two is measured with "midiClock": the
// sample with the shortest round trip wins, as its midpoint is the least uncertain.
import { connect } from "./connection.js";
import { checkMessages, hexText } from "./midi_bytes.js";
import { OwnPageLink } from "./own_page_link.js";
import { COMMANDS, DEFAULT_PORT, PROGRAM_HOST, VARIABLES, WEB_MIDI } from "./protocol.js";
import { readMidiClock, readMidiDevices, readMidiMessage } from "./protocol_text.js";

// Clock samples taken one after the other when access starts, and again every interval.
const CLOCK_SAMPLES_AT_START = 5;
const CLOCK_SAMPLES_LATER = 3;
const CLOCK_INTERVAL_MS = 10000;
// A clock sample without an answer in this time is given up (the next one is taken).
const CLOCK_ANSWER_MS = 2000;
// How long requestMIDIAccess waits for the program's device list once it is connected.
const DEVICES_TIMEOUT_MS = 10000;
// How long the program's own page may take to connect to the program.
const OWN_PAGE_TIMEOUT_MS = 5000;
const MICROSECONDS_PER_MS = 1000;

/**
 * The handler attribute `on<type>` of an EventTarget: its listener is added once, when the
 * attribute is first set, and calls whatever the attribute holds then.
 */
function defineHandler(target, type, onSet = () => {}) {
  let handler = null;
  let listening = false;
  Object.defineProperty(target, `on${type}`, {
    configurable: true,
    enumerable: true,
    get: () => handler,
    set: (value) => {
      handler = typeof value === "function" ? value : null;
      if (handler && !listening) {
        listening = true;
        EventTarget.prototype.addEventListener.call(target, type, (event) => handler?.call(target, event));
      }
      if (handler) onSet();
    },
  });
}

/** The event of "statechange": `port` is the port whose state or connection changed. */
export class MIDIConnectionEvent extends Event {
  #port;

  /** @param {string} type @param {{port?: MIDIPort} & EventInit} [init] */
  constructor(type, init = {}) {
    super(type, init);
    this.#port = init.port ?? null;
  }

  get port() { return this.#port; }
}

/** The event of "midimessage": one whole message and when it arrived, in performance.now() time. */
export class MIDIMessageEvent extends Event {
  #data;
  #timeStamp;

  /** @param {string} type @param {{data?: Uint8Array, timeStamp?: number} & EventInit} [init] */
  constructor(type, init = {}) {
    super(type, init);
    this.#data = init.data ?? new Uint8Array(0);
    this.#timeStamp = init.timeStamp ?? performance.now();
  }

  get data() { return this.#data; }

  get timeStamp() { return this.#timeStamp; }
}

// The ports are made by the access only; the standard's ports have no constructor either.
const constructionKey = Symbol("MIDIPort");

/** An input or output device of the program, as the standard's MIDIPort. */
export class MIDIPort extends EventTarget {
  #session;
  #id;
  #type;
  #info;
  /** @type {"connected" | "disconnected"} */
  #state = "connected";
  /** @type {"open" | "closed" | "pending"} */
  #connection = "closed";

  constructor(key, session, type, info) {
    if (key !== constructionKey) throw new TypeError("Illegal constructor");
    super();
    this.#session = session;
    this.#id = info.id;
    this.#type = type;
    this.#info = info;
    defineHandler(this, "statechange");
  }

  get id() { return this.#id; }
  get name() { return this.#info.name; }
  get manufacturer() { return this.#info.manufacturer; }
  get version() { return this.#info.version; }
  /** @returns {"input" | "output"} */
  get type() { return this.#type; }
  get state() { return this.#state; }
  get connection() { return this.#connection; }

  /** Opens the port; a port whose device is gone stays "pending" until it is back. */
  open() {
    if (this.#connection === "open" || this.#connection === "pending") return Promise.resolve(this);
    if (this.#state === "disconnected") {
      this.#connection = "pending";
    } else {
      this.#connection = "open";
      this._opened();
    }
    this.#session.portChanged(this);
    return Promise.resolve(this);
  }

  close() {
    if (this.#connection === "closed") return Promise.resolve(this);
    const wasOpen = this.#connection === "open";
    this.#connection = "closed";
    if (wasOpen && this.#state === "connected") this._closed();
    this.#session.portChanged(this);
    return Promise.resolve(this);
  }

  /** What the program needs to hear when the port opens or closes (inputs only). */
  _opened() {}
  _closed() {}

  get _session() { return this.#session; }

  /** Called by the session; true when state or connection changed. */
  _setPresent(present, info) {
    if (info) this.#info = info;
    if (present === (this.#state === "connected")) return false;
    this.#state = present ? "connected" : "disconnected";
    if (present && this.#connection === "pending") {
      this.#connection = "open";
      this._opened();
    } else if (!present && this.#connection === "open") {
      this.#connection = "pending";
    }
    return true;
  }
}

export class MIDIInput extends MIDIPort {
  constructor(key, session, info) {
    super(key, session, "input", info);
    // The standard opens an input implicitly once something listens to its messages.
    defineHandler(this, "midimessage", () => { this.open(); });
  }

  addEventListener(type, listener, options) {
    super.addEventListener(type, listener, options);
    if (type === "midimessage" && listener) this.open();
  }

  _opened() { this._session.send(COMMANDS.MIDI_OPEN_INPUT, this.id); }

  _closed() { this._session.send(COMMANDS.MIDI_CLOSE_INPUT, this.id); }
}

export class MIDIOutput extends MIDIPort {
  constructor(key, session, info) {
    super(key, session, "output", info);
  }

  /**
   * Sends whole MIDI messages, now or at `timestamp` (performance.now() time; 0, omitted or past
   * is now).
   * @param {Iterable<number>} data
   * @param {number} [timestamp]
   */
  send(data, timestamp = 0) {
    const { bytes, sysex } = checkMessages(data);
    const when = Number(timestamp);
    if (!Number.isFinite(when)) throw new TypeError("MIDIOutput.send: the timestamp is not a finite number");
    if (sysex && !this._session.sysexEnabled) {
      throw new DOMException("MIDIOutput.send: system exclusive messages need MIDI access with " +
                             "sysex (requestMIDIAccess({ sysex: true }))", "InvalidAccessError");
    }
    if (this.state === "disconnected") {
      throw new DOMException(`MIDIOutput.send: the output ${this.name} is disconnected`,
                             "InvalidStateError");
    }
    if (bytes.length === 0) return;
    if (this.connection === "closed") this.open();
    this._session.send(COMMANDS.MIDI_SEND,
                       [this.id, this._session.programTime(when), hexText(bytes)]);
  }

  /** Drops what was sent to this output for later and has not been sent yet. */
  clear() {
    this._session.send(COMMANDS.MIDI_CLEAR, this.id);
  }
}

/** The read-only maps of inputs and outputs by id (the standard's maplike). */
class PortMap {
  #ports;

  constructor(ports) { this.#ports = ports; }

  get size() { return this.#ports.size; }
  get(id) { return this.#ports.get(id); }
  has(id) { return this.#ports.has(id); }
  keys() { return this.#ports.keys(); }
  values() { return this.#ports.values(); }
  entries() { return this.#ports.entries(); }
  forEach(callback, thisArg = undefined) {
    for (const [id, port] of this.#ports) callback.call(thisArg, port, id, this);
  }
  [Symbol.iterator]() { return this.#ports.entries(); }
}
export class MIDIInputMap extends PortMap {}
export class MIDIOutputMap extends PortMap {}

/** What requestMIDIAccess resolves with. */
export class MIDIAccess extends EventTarget {
  #session;
  #inputs;
  #outputs;

  constructor(key, session, inputs, outputs) {
    if (key !== constructionKey) throw new TypeError("Illegal constructor");
    super();
    this.#session = session;
    this.#inputs = new MIDIInputMap(inputs);
    this.#outputs = new MIDIOutputMap(outputs);
    defineHandler(this, "statechange");
  }

  get inputs() { return this.#inputs; }
  get outputs() { return this.#outputs; }
  get sysexEnabled() { return this.#session.sysexEnabled; }
}

/**
 * A DOMException for requestMIDIAccess's rejection.
 * @param {string} message
 * @param {"NotAllowedError" | "AbortError"} name
 */
const accessError = (message, name) => new DOMException(`Tremolynx: ${message}`, name);

/**
 * The access of one page to the program's devices, over a link that has send(command, args),
 * "variable" and "state" events and close(): a connection through the hidden frame, or on the
 * program's own page a socket of its own (OwnPageLink).
 */
class Session {
  #link;
  #sysexWanted;
  sysexEnabled = false;
  /** @type {Map<string, MIDIInput>} the connected ones, as the access shows them */
  #inputs = new Map();
  /** @type {Map<string, MIDIOutput>} */
  #outputs = new Map();
  /** @type {Map<string, MIDIPort>} every port ever made, by type and id, so a device that comes
   * back is the same object */
  #known = new Map();
  access;
  /** performance.now() + offset = program time in ms; null until measured */
  #offsetMs = null;
  #clock = { pending: null, best: Infinity, left: 0, timer: 0, interval: 0 };
  #ready;
  #onVariable;
  #onState;
  #closed = false;

  constructor(link, sysexWanted) {
    this.#link = link;
    this.#sysexWanted = sysexWanted;
    this.access = new MIDIAccess(constructionKey, this, this.#inputs, this.#outputs);
    this.#onVariable = (event) => this.#variable(event.detail.name, event.detail.value);
    this.#onState = () => this.#linkState();
    link.addEventListener("variable", this.#onVariable);
    link.addEventListener("state", this.#onState);
  }

  /**
   * Asks for access and resolves with the MIDIAccess once the program has listed its devices and
   * its clock is known.
   * @returns {Promise<MIDIAccess>}
   */
  start() {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#ready = null;
        reject(accessError(`the program did not list its MIDI devices within ${DEVICES_TIMEOUT_MS} ms ` +
                            "(does it offer Web MIDI?)", "AbortError"));
      }, DEVICES_TIMEOUT_MS);
      this.#ready = {
        devices: false,
        check: () => {
          if (!this.#ready?.devices || this.#offsetMs === null) return;
          clearTimeout(timer);
          this.#ready = null;
          if (this.#sysexWanted && !this.sysexEnabled) {
            reject(accessError("system exclusive access was refused: the program did not enable " +
                                "it for this page", "NotAllowedError"));
          } else {
            resolve(this.access);
          }
        },
        fail: (error) => {
          clearTimeout(timer);
          this.#ready = null;
          reject(error);
        },
      };
      this.#askAccess();
      this.#clock.interval = setInterval(() => this.#syncClock(CLOCK_SAMPLES_LATER),
                                         CLOCK_INTERVAL_MS);
    });
  }

  close() {
    if (this.#closed) return;
    this.#closed = true;
    clearInterval(this.#clock.interval);
    clearTimeout(this.#clock.timer);
    this.#link.removeEventListener("variable", this.#onVariable);
    this.#link.removeEventListener("state", this.#onState);
    this.#link.close();
    this.#setDevices({ inputs: [], outputs: [] }, true);
  }

  send(command, args) {
    if (this.#closed || this.#link.state !== "connected") return;
    this.#link.send(command, args);
  }

  /** The program time (µs, decimal) of a performance.now() time; "0" for now. */
  programTime(timestampMs) {
    if (this.#offsetMs === null || timestampMs <= performance.now()) return WEB_MIDI.NOW;
    return String(Math.round((timestampMs + this.#offsetMs) * MICROSECONDS_PER_MS));
  }

  /** A port opened or closed by the page: the standard tells the port, then the access. */
  portChanged(port) {
    this.#fire([port]);
  }

  #askAccess() {
    this.send(COMMANDS.MIDI_ACCESS, this.#sysexWanted ? WEB_MIDI.SYSEX : WEB_MIDI.NO_SYSEX);
    this.#syncClock(CLOCK_SAMPLES_AT_START);
  }

  #linkState() {
    if (this.#link.state === "connected") {
      // A session the program takes anew starts without MIDI access: ask again, and hear the
      // inputs that were open again once they are listed.
      this.#askAccess();
    } else {
      // The program went away (or, for a site, no longer lets it in): its devices are gone for
      // this page.
      this.#setDevices({ inputs: [], outputs: [] }, true);
      this.#ready?.fail(accessError(`the connection to the program ended (${this.#link.state})`,
                                     "AbortError"));
    }
  }

  #variable(name, value) {
    if (this.#closed) return;
    if (name === VARIABLES.MIDI_DEVICES) {
      const devices = readMidiDevices(value);
      if (!devices) {
        console.warn(`Tremolynx: midiDevices is no JSON: ${value.slice(0, 200)}`);
        return;
      }
      this.sysexEnabled = devices.sysex;
      const initial = this.#ready !== null && this.#ready !== undefined && !this.#ready.devices;
      this.#setDevices(devices, !initial);
      if (initial) {
        this.#ready.devices = true;
        this.#ready.check();
      }
    } else if (name === VARIABLES.MIDI_MESSAGE) {
      this.#message(value);
    } else if (name === VARIABLES.MIDI_CLOCK) {
      this.#clockAnswer(value);
    }
  }

  /**
   * Makes the ports what `devices` lists (as readMidiDevices gives them): new ones appear, missing ones go, and those that are
   * back are the same objects. With `notify`, each port that changed fires "statechange".
   */
  #setDevices(devices, notify) {
    const changed = [];
    const update = (list, type, shown, make) => {
      const listed = new Map(list.map((info) => [info.id, info]));
      for (const [id, port] of shown) {
        const info = listed.get(id);
        // Another device under the same id is another port.
        if (info && info.name === port.name) continue;
        shown.delete(id);
        if (port._setPresent(false)) changed.push(port);
      }
      for (const [id, info] of listed) {
        const key = `${type}:${id}`;
        let port = this.#known.get(key);
        if (port && port.name !== info.name) port = undefined;
        if (!port) {
          port = make(info);
          this.#known.set(key, port);
          shown.set(id, port);
          changed.push(port);
        } else if (!shown.has(id)) {
          shown.set(id, port);
          if (port._setPresent(true, info)) changed.push(port);
        } else {
          port._setPresent(true, info);
        }
      }
    };
    update(devices.inputs, "input", this.#inputs,
           (info) => new MIDIInput(constructionKey, this, info));
    update(devices.outputs, "output", this.#outputs,
           (info) => new MIDIOutput(constructionKey, this, info));
    if (notify) this.#fire(changed);
  }

  // Queued, as a browser queues them: a listener that opens a port (WEBMIDI.js does in its
  // handler) runs after the change, never inside it.
  #fire(ports) {
    if (ports.length === 0) return;
    setTimeout(() => {
      for (const port of ports) {
        port.dispatchEvent(new MIDIConnectionEvent("statechange", { port }));
        this.access.dispatchEvent(new MIDIConnectionEvent("statechange", { port }));
      }
    }, 0);
  }

  /** `<input id>,<program time>,<hex bytes>`: one whole message of an open input. */
  #message(value) {
    const message = readMidiMessage(value);
    const input = message && this.#inputs.get(message.id);
    if (!input || input.connection !== "open") return;
    const { data } = message;
    const programMs = message.programUs / MICROSECONDS_PER_MS;
    const timeStamp = this.#offsetMs === null || !Number.isFinite(programMs)
      ? performance.now() : programMs - this.#offsetMs;
    input.dispatchEvent(new MIDIMessageEvent("midimessage", { data, timeStamp }));
  }

  /** Takes `samples` clock samples, one after the other, keeping the shortest round trip's. */
  #syncClock(samples) {
    if (this.#closed || this.#clock.left > 0) return;
    this.#clock.best = Infinity;
    this.#clock.left = samples;
    this.#nextClockSample();
  }

  #nextClockSample() {
    clearTimeout(this.#clock.timer);
    if (this.#closed || this.#clock.left <= 0 || this.#link.state !== "connected") {
      this.#clock.left = 0;
      this.#clock.pending = null;
      return;
    }
    --this.#clock.left;
    // The page's own time is the text the program echoes; it holds no separator.
    const text = performance.now().toFixed(3);
    this.#clock.pending = text;
    this.#link.send(COMMANDS.MIDI_CLOCK, text);
    this.#clock.timer = setTimeout(() => this.#nextClockSample(), CLOCK_ANSWER_MS);
  }

  #clockAnswer(value) {
    const now = performance.now();
    const answer = readMidiClock(value);
    if (!answer || answer.text !== this.#clock.pending) return;
    this.#clock.pending = null;
    const sent = Number(answer.text);
    const programMs = answer.programUs / MICROSECONDS_PER_MS;
    const roundTrip = now - sent;
    if (Number.isFinite(programMs) && roundTrip >= 0 && roundTrip < this.#clock.best) {
      this.#clock.best = roundTrip;
      this.#offsetMs = programMs - (sent + now) / 2;
    }
    this.#nextClockSample();
    this.#ready?.check();
  }
}

/** The access of this page to each program (by port), shared by every requestMIDIAccess. */
const sessions = new Map();

/**
 * The port of the program that served this library, which is the program meant unless a port is
 * given; the protocol's default port when it came from elsewhere.
 */
function defaultPort() {
  try {
    const url = new URL(import.meta.url);
    if (url.protocol === "http:" && url.hostname === PROGRAM_HOST && url.port) return Number(url.port);
  } catch {
    // Not served by the program: the default port.
  }
  return DEFAULT_PORT;
}

/**
 * The W3C Web MIDI API's navigator.requestMIDIAccess, with the program's devices (output "o0"
 * is its synthesizer), as a Web MIDI session of the program beside the page that has it: on the
 * program's own page (its origin, the top window) over a connection of its own; anywhere else
 * through connect(): the user is asked whether this site may use the program, and with `sysex`
 * whether it may send and receive system exclusive messages.
 * Rejects with a DOMException: "NotAllowedError" when access or sysex is refused, "AbortError"
 * when the program is not running or does not answer. Every call of a page resolves with the
 * same MIDIAccess.
 * @param {{sysex?: boolean, port?: number}} [options]
 * @returns {Promise<MIDIAccess>}
 */
export function requestMIDIAccess({ sysex = false, port = defaultPort() } = {}) {
  sysex = Boolean(sysex);
  const known = sessions.get(port);
  if (known && !(sysex && known.settled && !known.session.sysexEnabled)) return known.access;

  const ownPage = window.top === window && location.protocol === "http:" &&
                  location.port === String(port) &&
                  (location.hostname === PROGRAM_HOST || location.hostname === "localhost");
  const entry = { settled: false, session: null, access: null };
  entry.access = (async () => {
    let link;
    if (ownPage) {
      try {
        link = await new OwnPageLink().opened(OWN_PAGE_TIMEOUT_MS);
      } catch (error) {
        throw accessError(error.message, "AbortError");
      }
    } else {
      try {
        link = await connect({ port, sysex, webMidi: true });
      } catch (error) {
        const refused = error?.tremolynxReason === "denied" || error?.tremolynxReason === "unanswered";
        throw accessError(String(error?.message ?? error).replace(/^Tremolynx: /, ""),
                           refused ? "NotAllowedError" : "AbortError");
      }
    }
    entry.session = new Session(link, sysex);
    try {
      return await entry.session.start();
    } catch (error) {
      entry.session.close();
      throw error;
    }
  })();
  entry.access.then(() => {
    entry.settled = true;
    // Asked again with sysex by a page that had access without it: the access without sysex ends.
    if (known && known !== entry) known.session?.close();
  }, () => {
    if (sessions.get(port) === entry) {
      if (known?.settled) sessions.set(port, known); else sessions.delete(port);
    }
  });
  sessions.set(port, entry);
  return entry.access;
}

/**
 * Puts {@link requestMIDIAccess} at navigator.requestMIDIAccess where the browser has none, or
 * always with `replace`, so that Web MIDI code (WEBMIDI.js among it) uses the program's devices.
 * Returns whether it did.
 * @param {{replace?: boolean}} [options]
 * @returns {boolean}
 */
export function install({ replace = false } = {}) {
  if (!replace && typeof navigator.requestMIDIAccess === "function") return false;
  Object.defineProperty(navigator, "requestMIDIAccess", {
    configurable: true, enumerable: true, writable: true,
    value: (options = {}) => requestMIDIAccess(options ?? {}),
  });
  return true;
}
