// The movie protocol's names and numbers, shared by the program's page and the client library:
// the program's side uses the same ones, and docs/protocol.md says what each of them means. The
// names are the ones pages and sites already speak, so they never change.

/** The program's port unless TREMOLYNX_BRIDGE_PORT says otherwise. */
export const DEFAULT_PORT = 17393;
/** The program listens on the loopback interface only. */
export const PROGRAM_HOST = "127.0.0.1";
/** What the program serves: its page, the client library, and the page's WebSocket. */
export const PATHS = Object.freeze({ PAGE: "/", LIBRARY: "/tremolynx.js", SOCKET: "/movie" });
/**
 * The query item by which the page, relaying for a site, names that site when it connects
 * (`/movie?site=<origin>`): the program then keeps the connection apart until the site is granted.
 */
export const SOCKET_SITE = "site";
/**
 * The query item (`/movie?webmidi=1`, or `/movie?site=<origin>&webmidi=1` for a site) by which a
 * connection asks to be a Web MIDI session: one of its own beside the page that has the program,
 * running only the Web MIDI commands, which neither takes the program nor is taken from. Its value
 * is SOCKET_WEB_MIDI_ON.
 */
export const SOCKET_WEB_MIDI = "webmidi";
export const SOCKET_WEB_MIDI_ON = "1";

/** How the program closes the page's WebSocket, and why. */
export const CLOSE_CODES = Object.freeze({
  // The program unloaded its page (to update itself).
  NORMAL: 1000,
  // More commands waiting behind a running one than may wait.
  TOO_BIG: 1009,
  // A page opened later took the program; the reason is IN_USE_REASON.
  IN_USE: 4001,
  // The user removed the site from the sites allowed to use the program; the reason is
  // SITE_REMOVED_REASON.
  SITE_REMOVED: 4002,
  // A site's Web MIDI page was granted while as many Web MIDI pages were connected, of all or of
  // that site, as may be; the page tries again as after any lost connection.
  SESSIONS_FULL: 4003,
});
export const IN_USE_REASON = "Tremolynx is in use in another window";
export const SITE_REMOVED_REASON = "This site may no longer use Tremolynx";

/** The keys of the WebSocket frames: a command to the program, a variable from it. */
export const FRAME_KEYS = Object.freeze({
  COMMAND: "fscommand",
  ARGS: "args",
  // Only on a command the page relays for the site that embeds it.
  ORIGIN: "origin",
  VARIABLE: "variable",
  VALUE: "value",
});

/** The program's commands. Their arguments are text, several fields separated by commas. */
export const COMMANDS = Object.freeze({
  SET_DOMAIN: "setDomain",
  REQUEST_ACCESS: "requestAccess",
  QUIT: "Quit",
  SHOW_DEBUG: "showDebug",
  PLAY_SEQUENCE: "playSequence",
  RECORD_SEQUENCE: "recordSequence",
  STOP_RECORD_SEQUENCE: "stopRecordSequence",
  SAVE_SEQUENCE: "saveSequence",
  STOP_SEQUENCE: "stopSequence",
  ALERT: "alert",
  SET_BASE_URL: "setBaseURL",
  ALL_NOTES_OFF: "allNotesOff",
  NOTE_ON: "noteOn",
  NOTE_OFF: "noteOff",
  CHANGE_PATCH: "changePatch",
  CHANGE_CONTROLLER: "changeController",
  CHANGE_PITCH_SHIFT: "changePitchShift",
  NOTE: "note",
  LOAD_MIDI_FILE: "loadMidiFile",
  LOAD_AND_PLAY_MIDI_FILE: "loadAndPlayMidiFile",
  PLAY_MIDI_FILE: "playMidiFile",
  PAUSE_MIDI_FILE: "pauseMidiFile",
  SEEK_MIDI_FILE: "seekMidiFile",
  STOP_MIDI_FILE: "stopMidiFile",
  START_DIRECT_MIDI_INPUT: "startDirectMidiInput",
  STOP_DIRECT_MIDI_INPUT: "stopDirectMidiInput",
  DIRECT_MIDI_INPUT_LOOP_BACK: "directMidiInputLoopBack",
  ABOUT: "about",
  CONFIG: "config",
  UPDATE: "update",
  // Web MIDI (see WEB_MIDI below).
  MIDI_ACCESS: "midiAccess",
  MIDI_CLOCK: "midiClock",
  MIDI_SEND: "midiSend",
  MIDI_CLEAR: "midiClear",
  MIDI_OPEN_INPUT: "midiOpenInput",
  MIDI_CLOSE_INPUT: "midiCloseInput",
});

export const ARGS_SEPARATOR = ",";

/**
 * The download domains of "setDomain" the page uses: any http or https address, or every
 * address, paths on this computer included.
 */
export const DOMAINS = Object.freeze({ ANY_WEB_HOST: "", ANY_ADDRESS: "localhost" });

/** The commands the program runs for its own page only, never for a site that embeds it. */
export const WITHHELD_FROM_SITES = Object.freeze([
  COMMANDS.SET_DOMAIN, COMMANDS.UPDATE, COMMANDS.QUIT, COMMANDS.REQUEST_ACCESS,
]);

/**
 * The program ends once its page has sent nothing for this long. A name the program does not
 * know, KEEP_ALIVE, does nothing but count as a sign of life.
 */
export const SILENCE_LIMIT_MS = 10000;
export const KEEP_ALIVE = "keepAlive";

/** The variables the program sets in its page. */
export const VARIABLES = Object.freeze({
  VERSION: "version",
  // The answer to requestAccess: an ACCESS_ANSWERS word, a space and the origin asked about.
  ACCESS: "access",
  LOADED: "loaded",
  POSITION: "position",
  DURATION: "duration",
  STATUS: "status",
  // Closes a report of the file's playback.
  SENDER: "sender",
  INPUT_CHANNEL: "midiInputEventChannel",
  INPUT_TYPE: "midiInputEventType",
  INPUT_DATA1: "midiInputEventData1",
  INPUT_DATA2: "midiInputEventData2",
  // Closes one input message.
  INPUT_SENT: "midiInputEventSent",
  CONTROLLER_VALUE: "controllerChangedValue",
  CONTROLLER_CHANNEL: "controllerChangedChannel",
  // Closes one controller's report: its number.
  CONTROLLER_CHANGED: "controllerChanged",
  PITCH_BEND_CHANNEL: "pitchBendChannel",
  PITCH_BEND_CHANGED: "pitchBendChanged",
  RECORD_SEQUENCE_END: "recordSequenceEnd",
  SEQUENCE_EVENT: "seqEvent",
  SEQUENCE_END: "sequenceEnd",
  // Web MIDI: the answer to midiAccess, a JSON text of the devices and whether sysex is enabled.
  MIDI_DEVICES: "midiDevices",
  // One whole input message: "<input id>,<program time>,<hex bytes>".
  MIDI_MESSAGE: "midiMessage",
  // The answer to midiClock: "<the page's text>,<program time>".
  MIDI_CLOCK: "midiClock",
});

/**
 * Web MIDI: device ids are OUTPUT_ID_PREFIX or INPUT_ID_PREFIX and the device's number; program
 * time is microseconds on the program's monotonic clock, in decimal, NOW in midiSend.
 */
export const WEB_MIDI = Object.freeze({
  OUTPUT_ID_PREFIX: "o",
  INPUT_ID_PREFIX: "i",
  NOW: "0",
  // midiAccess's argument: whether the page wants system exclusive.
  SYSEX: "1",
  NO_SYSEX: "0",
});

export const ACCESS_ANSWERS = Object.freeze({ GRANTED: "granted", DENIED: "denied" });

/** The values of "loaded". */
export const LOAD_RESULTS = Object.freeze({ LOADED: "0", DOWNLOAD_FAILED: "-1", REFUSED: "-2" });

/** The values of "status". */
export const PLAYBACK_STATUS = Object.freeze({ STOPPED: "0", PLAYING: "1" });

/**
 * What the page hears of the MIDI input: "startDirectMidiInput" takes NOTES or ALL,
 * "stopDirectMidiInput" stands for NOTHING.
 */
export const INPUT_MODES = Object.freeze({ NOTHING: "0", NOTES: "1", ALL: "2" });

/** The argument of "directMidiInputLoopBack". */
export const LOOP_BACK = Object.freeze({ OFF: "0", ON: "1" });

/** The kinds of input message in "midiInputEventType", which are also sequence item kinds. */
export const INPUT_KINDS = Object.freeze({
  NOTE_ON: 0,
  // A release, by note-off or by velocity 0; its data are 0.
  NOTE_OFF: 1,
  PROGRAM_CHANGE: 3,
  CONTROLLER: 7,
  PITCH_BEND: 8,
});

/**
 * The sequence text: 23 hexadecimal digits an item, kind (1), time in ms (8), channel (2),
 * data 1 (2), data 2 (2) and parameter (8).
 */
export const SEQUENCE_ITEM_CHARS = 23;
export const SEQUENCE_TIME_FIELD = Object.freeze({ OFFSET: 1, LENGTH: 8 });

/**
 * The messages between a site (the client library) and the program's page in the site's hidden
 * frame, exchanged with window.postMessage: their keys, and the values of "access" and
 * "connection". The site sends { access: "request" } and { command, args }; the page answers
 * { access: "asking" | "granted" | "denied" }, { variable, value } and
 * { connection: "in-use" | "closed" }.
 */
export const SITE_MESSAGE_KEYS = Object.freeze({
  ACCESS: "access",
  CONNECTION: "connection",
  COMMAND: "command",
  ARGS: "args",
  VARIABLE: "variable",
  VALUE: "value",
  // On { access: "request" }: true when the site also asks for system exclusive messages.
  SYSEX: "sysex",
  // On { access: "request" }: true when the site connects for Web MIDI only, as a session of its
  // own (SOCKET_WEB_MIDI).
  WEB_MIDI: "webMidi",
});
export const SITE_ACCESS = Object.freeze({
  REQUEST: "request",
  ASKING: "asking",
  GRANTED: "granted",
  DENIED: "denied",
});
export const SITE_CONNECTION = Object.freeze({ IN_USE: "in-use", CLOSED: "closed" });
/**
 * The field the relay adds to "requestAccess" (`<origin>,sysex`) for a site that also asks for
 * system exclusive messages.
 */
export const SYSEX_REQUEST = "sysex";
