// On its own: the player, the page for people. It plays notes from its keyboard, loads and plays
// MIDI files, shows the MIDI input, records and plays sequences back, and lists every variable the
// program sets.
import { ARGS_SEPARATOR, COMMANDS, DOMAINS, INPUT_KINDS, INPUT_MODES, LOAD_RESULTS, LOOP_BACK,
         PLAYBACK_STATUS, SEQUENCE_ITEM_CHARS, SEQUENCE_TIME_FIELD,
         VARIABLES } from "../protocol.js";
import { link } from "./link.js";

const MIDI_CHANNELS = 16;
const MAX_DATA_BYTE = 127;
// The values the controls start with in the markup, also taken for a field that holds no number.
const DEFAULTS = Object.freeze({
  velocity: 100, bank: 0, program: 0, controller: 7, controllerValue: 100, timedNote: 60,
  timedLengthMs: 500,
});
const TIMED_LENGTH_MS = Object.freeze({ min: 1, max: 60000 });

const NOTE_NAMES = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
const OCTAVE = NOTE_NAMES.length;
// The pitch classes of the black keys.
const BLACK_KEYS = [1, 3, 6, 8, 10];
// The keyboard: two octaves from middle C, and a computer keyboard's row for C4 to C5.
const FIRST_KEY = 60;
const KEY_COUNT = 25;
const LETTERS = "awsedftgyhujk";
// Of a white key's width, centred on the gap between two white keys.
const BLACK_KEY_WIDTH = 0.6;
const CHORD = [60, 64, 67, 72];
const CHORD_MS = 700;
// The pitch bend slider's value for no bend; it springs back there, as a wheel does.
const PITCH_CENTRE = 64;
// A bend heard on the input: two data bytes of seven bits, centred on 8192.
const DATA_BYTE_VALUES = 128;
const PITCH_BEND_CENTRE = 8192;

// The file's speed in ticks per millisecond, measured between reports that lie at least this far
// apart and smoothed with these weights.
const MIN_SPEED_SAMPLE_MS = 100;
const SPEED_WEIGHTS = Object.freeze({ kept: 0.7, measured: 0.3 });

const INPUT_LOG_LENGTH = 50;
const RECORDING_CLOCK_MS = 500;
// Up to a minute a sequence's last time is shown in seconds, beyond as a clock.
const SECONDS_SHOWN_BELOW_MS = 60000;
const DEFAULT_SEQUENCE_TITLE = "Tremolynx";
// How much of a long value the table of the program's messages shows.
const VALUE_SHOWN_CHARS = 200;

const LOAD_RESULT_TEXTS = {
  [LOAD_RESULTS.LOADED]: "",
  [LOAD_RESULTS.DOWNLOAD_FAILED]: "Download failed",
  [LOAD_RESULTS.REFUSED]: "Address refused",
};

const noteName = (n) => `${NOTE_NAMES[n % OCTAVE]}${Math.floor(n / OCTAVE) - 1}`;
const clampInt = (value, low, high, fallback) => {
  const n = Math.round(Number(value));
  return Number.isFinite(n) ? Math.min(high, Math.max(low, n)) : fallback;
};
const clock = (ms) => {
  const s = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, r = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
};
const fields = (...values) => values.join(ARGS_SEPARATOR);

export function startPlayer() {
  const $ = (id) => document.getElementById(id);
  $("product").hidden = false;
  const controls = $("controls");
  const connection = $("connection");
  const send = (command, args = "") => link.send(command, args);

  // --- connection state ---
  const notice = $("notice");
  const setState = (state, text, noticeText = "") => {
    connection.dataset.state = state;
    connection.textContent = text;
    controls.disabled = state !== "connected";
    notice.hidden = !noticeText;
    $("notice-text").textContent = noticeText;
    $("take-back").hidden = state !== "in-use";
  };

  // --- live notes ---
  for (let c = 0; c < MIDI_CHANNELS; ++c) $("channel").add(new Option(String(c + 1), String(c)));
  const channel = () => Number($("channel").value);
  const velocity = () => clampInt($("velocity").value, 1, MAX_DATA_BYTE, DEFAULTS.velocity);
  $("velocity").addEventListener("input", () => { $("velocity-value").value = velocity(); });

  const keys = new Map();  // note -> its key
  const sounding = new Map();  // note -> the channel it was started on
  const noteOn = (note) => {
    if (sounding.has(note)) return;
    sounding.set(note, channel());
    send(COMMANDS.NOTE_ON, fields(channel(), note, velocity()));
    keys.get(note)?.classList.add("down");
  };
  const noteOff = (note) => {
    if (!sounding.has(note)) return;
    send(COMMANDS.NOTE_OFF, fields(sounding.get(note), note, 0));
    sounding.delete(note);
    keys.get(note)?.classList.remove("down");
  };

  const piano = $("piano");
  const isBlack = (note) => BLACK_KEYS.includes(note % OCTAVE);
  const whiteCount = [...Array(KEY_COUNT).keys()].filter((i) => !isBlack(FIRST_KEY + i)).length;
  let white = 0;
  for (let i = 0; i < KEY_COUNT; ++i) {
    const note = FIRST_KEY + i;
    const black = isBlack(note);
    const key = document.createElement("button");
    key.type = "button";
    key.className = black ? "black" : "white";
    key.dataset.note = String(note);
    key.setAttribute("aria-label", noteName(note));
    if (note % OCTAVE === 0) key.textContent = noteName(note);
    if (black) {
      key.style.left = `${((white - BLACK_KEY_WIDTH / 2) / whiteCount) * 100}%`;
      key.style.width = `${(BLACK_KEY_WIDTH / whiteCount) * 100}%`;
    } else {
      ++white;
    }
    key.addEventListener("pointerdown", (event) => {
      key.setPointerCapture?.(event.pointerId);
      noteOn(note);
    });
    for (const type of ["pointerup", "pointercancel", "lostpointercapture"])
      key.addEventListener(type, () => noteOff(note));
    key.addEventListener("keydown", (event) => {
      if ((event.key === " " || event.key === "Enter") && !event.repeat) {
        event.preventDefault();
        noteOn(note);
      }
    });
    key.addEventListener("keyup", (event) => {
      if (event.key === " " || event.key === "Enter") noteOff(note);
    });
    keys.set(note, key);
    piano.append(key);
  }
  const typing = (target) => target instanceof HTMLElement &&
    (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));
  document.addEventListener("keydown", (event) => {
    const index = LETTERS.indexOf(event.key.toLowerCase());
    if (index < 0 || event.repeat || event.ctrlKey || event.altKey || event.metaKey ||
        typing(event.target) || controls.disabled) return;
    noteOn(FIRST_KEY + index);
  });
  document.addEventListener("keyup", (event) => {
    const index = LETTERS.indexOf(event.key.toLowerCase());
    if (index >= 0) noteOff(FIRST_KEY + index);
  });
  window.addEventListener("blur", () => { for (const note of [...sounding.keys()]) noteOff(note); });

  $("chord").addEventListener("click", () => {
    const c = channel(), v = velocity();
    for (const note of CHORD) send(COMMANDS.NOTE_ON, fields(c, note, v));
    setTimeout(() => {
      for (const note of CHORD) send(COMMANDS.NOTE_OFF, fields(c, note, 0));
    }, CHORD_MS);
  });
  $("all-notes-off").addEventListener("click", () => {
    sounding.clear();
    for (const key of keys.values()) key.classList.remove("down");
    send(COMMANDS.ALL_NOTES_OFF);
  });
  const dataByte = (id, fallback) => clampInt($(id).value, 0, MAX_DATA_BYTE, fallback);
  $("change-patch").addEventListener("click", () => send(COMMANDS.CHANGE_PATCH,
    fields(dataByte("bank", DEFAULTS.bank), dataByte("program", DEFAULTS.program), channel())));
  $("change-controller").addEventListener("click", () => send(COMMANDS.CHANGE_CONTROLLER,
    fields(dataByte("controller", DEFAULTS.controller), channel(),
           dataByte("controller-value", DEFAULTS.controllerValue))));
  const pitch = $("pitch");
  const showPitch = () => {
    const v = Number(pitch.value);
    $("pitch-value").value = v === PITCH_CENTRE ? "centre"
      : v > PITCH_CENTRE ? `up ${v - PITCH_CENTRE}` : `down ${PITCH_CENTRE - v}`;
  };
  pitch.addEventListener("input", () => {
    showPitch();
    send(COMMANDS.CHANGE_PITCH_SHIFT, fields(channel(), pitch.value));
  });
  pitch.addEventListener("change", () => {
    pitch.value = String(PITCH_CENTRE);
    showPitch();
    send(COMMANDS.CHANGE_PITCH_SHIFT, fields(channel(), PITCH_CENTRE));
  });
  const timedNote = () => dataByte("timed-note", DEFAULTS.timedNote);
  $("timed-note").addEventListener("input", () => { $("timed-note-name").value = noteName(timedNote()); });
  $("play-timed").addEventListener("click", () => send(COMMANDS.NOTE,
    fields(channel(), timedNote(), velocity(),
           clampInt($("timed-length").value, TIMED_LENGTH_MS.min, TIMED_LENGTH_MS.max,
                    DEFAULTS.timedLengthMs))));

  // --- MIDI file ---
  // The program reports positions in ticks of the file; the page turns them into times with the
  // playing speed it measures between reports, so the times are estimates.
  const file = { loaded: false, duration: 0, position: 0, playing: false, ticksPerMs: 0,
                 sample: null, intent: "", seeking: false };
  const seek = $("seek");
  const setFileStatus = (text) => { $("file-status").textContent = text; };
  const asTime = (ticks) =>
    (ticks === 0 ? "0:00" : file.ticksPerMs > 0 ? clock(ticks / file.ticksPerMs) : "–:––");
  const renderFile = () => {
    seek.max = String(file.duration);
    if (!file.seeking) seek.value = String(Math.min(file.position, file.duration));
    const percent = file.duration > 0 ? (100 * Math.min(file.position, file.duration)) / file.duration : 0;
    seek.style.background = `linear-gradient(to right, var(--brand) ${percent}%, transparent ${percent}%)`;
    $("file-position").textContent = asTime(file.position);
    $("file-duration").textContent = asTime(file.duration);
    seek.setAttribute("aria-valuetext", file.loaded
      ? `${asTime(file.position)} of ${asTime(file.duration)} (${Math.round(percent)} %)` : "no file");
    seek.title = `${file.position} of ${file.duration} ticks`;
  };
  const measureSpeed = () => {
    const now = performance.now();
    const last = file.sample;
    file.sample = file.playing ? { at: now, position: file.position } : null;
    if (!last || !file.playing || file.position <= last.position ||
        now - last.at < MIN_SPEED_SAMPLE_MS) return;
    const rate = (file.position - last.position) / (now - last.at);
    file.ticksPerMs = file.ticksPerMs > 0
      ? SPEED_WEIGHTS.kept * file.ticksPerMs + SPEED_WEIGHTS.measured * rate : rate;
  };
  const load = (play) => {
    const address = $("address").value.trim();
    if (!address) { $("address").focus(); return; }
    // A web address may come from any host; a path on this computer needs the domain that lets
    // the program read any file.
    send(COMMANDS.SET_DOMAIN,
         /^https?:\/\//i.test(address) ? DOMAINS.ANY_WEB_HOST : DOMAINS.ANY_ADDRESS);
    file.intent = play ? "play" : "load";
    setFileStatus("Loading…");
    send(play ? COMMANDS.LOAD_AND_PLAY_MIDI_FILE : COMMANDS.LOAD_MIDI_FILE, address);
  };
  $("load-play").addEventListener("click", () => load(true));
  $("load").addEventListener("click", () => load(false));
  $("address").addEventListener("keydown", (event) => { if (event.key === "Enter") load(true); });
  $("file-play").addEventListener("click", () => {
    file.intent = "play";
    send(COMMANDS.PLAY_MIDI_FILE);
  });
  $("file-pause").addEventListener("click", () => {
    file.intent = "pause";
    send(COMMANDS.PAUSE_MIDI_FILE);
    if (file.loaded) setFileStatus("Paused");
  });
  $("file-stop").addEventListener("click", () => {
    file.intent = "stop";
    send(COMMANDS.STOP_MIDI_FILE);
    file.position = 0;
    file.sample = null;
    if (file.loaded) setFileStatus("Stopped");
    renderFile();
  });
  seek.addEventListener("input", () => { file.seeking = true; });
  seek.addEventListener("change", () => {
    file.seeking = false;
    file.position = Number(seek.value);
    file.sample = null;
    send(COMMANDS.SEEK_MIDI_FILE, String(file.position));
    renderFile();
  });
  $("set-base-url").addEventListener("click",
                                     () => send(COMMANDS.SET_BASE_URL, $("base-url").value.trim()));

  // --- MIDI input ---
  const inputModeRadios = [...document.querySelectorAll('input[name="input-mode"]')];
  const applyInputSettings = () => {
    const mode = inputModeRadios.find((radio) => radio.checked)?.value ?? INPUT_MODES.NOTHING;
    if (mode === INPUT_MODES.NOTHING) send(COMMANDS.STOP_DIRECT_MIDI_INPUT);
    else send(COMMANDS.START_DIRECT_MIDI_INPUT, mode);
    send(COMMANDS.DIRECT_MIDI_INPUT_LOOP_BACK,
         $("loopback").checked ? LOOP_BACK.ON : LOOP_BACK.OFF);
  };
  for (const radio of inputModeRadios) radio.addEventListener("change", applyInputSettings);
  $("loopback").addEventListener("change", applyInputSettings);
  const heard = { channel: 0, type: 0, data1: 0, data2: 0 };
  const describeInput = ({ channel: c, type, data1, data2 }) => {
    const on = `channel ${c + 1}`;
    switch (type) {
      case INPUT_KINDS.NOTE_ON: return `Note ${noteName(data1)} on, velocity ${data2}, ${on}`;
      case INPUT_KINDS.NOTE_OFF: return `Note released, ${on}`;
      case INPUT_KINDS.PROGRAM_CHANGE: return `Instrument ${data1}, ${on}`;
      case INPUT_KINDS.CONTROLLER: return `Controller ${data1} set to ${data2}, ${on}`;
      case INPUT_KINDS.PITCH_BEND:
        return `Pitch bend ${data1 + DATA_BYTE_VALUES * data2 - PITCH_BEND_CENTRE}, ${on}`;
      default: return `Message of kind ${type}, ${on}`;
    }
  };
  const inputLog = $("input-log");
  const logInput = (text) => {
    const item = document.createElement("li");
    item.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
    inputLog.prepend(item);
    while (inputLog.children.length > INPUT_LOG_LENGTH) inputLog.lastElementChild.remove();
  };
  const latches = { controller: "", bend: "", controllerValue: 0, controllerChannel: 0,
                    bendChannel: 0 };
  const showLatches = () => {
    const parts = [latches.controller, latches.bend].filter(Boolean);
    $("input-latches").textContent =
      `Controllers and pitch bend: ${parts.length ? parts.join("; ") : "nothing yet"}`;
  };

  // --- recording and sequences ---
  const sequence = $("sequence");
  let recordingSince = 0, recordingClock = 0;
  const summarizeSequence = () => {
    const text = sequence.value.trim();
    let valid = text.length > 0 && text.length % SEQUENCE_ITEM_CHARS === 0 &&
                /^[0-9a-f]*$/i.test(text);
    let summary = "No sequence";
    if (text && !valid) {
      summary = `Not a sequence text: ${SEQUENCE_ITEM_CHARS} hexadecimal digits an item`;
    } else if (text) {
      const { OFFSET, LENGTH } = SEQUENCE_TIME_FIELD;
      let lastMs = 0;
      for (let i = 0; i < text.length; i += SEQUENCE_ITEM_CHARS)
        lastMs = Math.max(lastMs, parseInt(text.slice(i + OFFSET, i + OFFSET + LENGTH), 16));
      const count = text.length / SEQUENCE_ITEM_CHARS;
      const last = lastMs < SECONDS_SHOWN_BELOW_MS ? `${(lastMs / 1000).toFixed(1)} s`
                                                   : clock(lastMs);
      summary = `${count} ${count === 1 ? "item" : "items"}, the last at ${last}`;
    }
    $("sequence-summary").textContent = summary;
    $("play-sequence").disabled = !valid;
    $("save-sequence").disabled = !valid;
  };
  sequence.addEventListener("input", summarizeSequence);
  const setRecording = (on) => {
    clearInterval(recordingClock);
    $("record").disabled = on;
    $("stop-record").disabled = !on;
    if (on) {
      recordingSince = performance.now();
      const tick = () => {
        $("record-status").textContent = `Recording ${clock(performance.now() - recordingSince)}`;
      };
      tick();
      recordingClock = setInterval(tick, RECORDING_CLOCK_MS);
    }
  };
  $("record").addEventListener("click", () => {
    if (send(COMMANDS.RECORD_SEQUENCE)) setRecording(true);
  });
  $("stop-record").addEventListener("click", () => {
    setRecording(false);
    $("record-status").textContent = "Stopping…";
    send(COMMANDS.STOP_RECORD_SEQUENCE);
  });
  $("play-sequence").addEventListener("click", () => {
    if (send(COMMANDS.PLAY_SEQUENCE, sequence.value.trim()))
      $("sequence-status").textContent = "Playing";
  });
  $("stop-sequence").addEventListener("click", () => send(COMMANDS.STOP_SEQUENCE));
  $("save-sequence").addEventListener("click", () => {
    // The title is the first of two fields, so it holds no separator.
    const title = $("sequence-title-text").value.replaceAll(ARGS_SEPARATOR, " ").trim() ||
                  DEFAULT_SEQUENCE_TITLE;
    send(COMMANDS.SAVE_SEQUENCE, fields(title, sequence.value.trim()));
  });

  // --- program ---
  $("about").addEventListener("click", () => send(COMMANDS.ABOUT));
  $("config").addEventListener("click", () => send(COMMANDS.CONFIG));
  $("debug").addEventListener("click", () => send(COMMANDS.SHOW_DEBUG));
  $("alert").addEventListener("click", () => {
    const text = $("alert-text").value.trim();
    if (text) send(COMMANDS.ALERT, text);
  });
  $("quit").addEventListener("click", () => send(COMMANDS.QUIT));

  // --- what the program says ---
  const variableHandlers = {
    [VARIABLES.VERSION]: (value) => { $("version").textContent = `version ${value}`; },
    [VARIABLES.LOADED]: (value) => {
      if (value !== LOAD_RESULTS.LOADED) {
        // A failed download has unloaded the previous file; a refused address changed nothing.
        if (value === LOAD_RESULTS.DOWNLOAD_FAILED) {
          file.loaded = false; file.duration = 0; file.position = 0;
        }
        setFileStatus(LOAD_RESULT_TEXTS[value] ?? `Not loaded (${value})`);
        renderFile();
        return;
      }
      file.loaded = true;
      file.ticksPerMs = 0;
      file.sample = null;
      setFileStatus(file.playing ? "Playing" : "Loaded");
      renderFile();
    },
    [VARIABLES.POSITION]: (value) => { file.position = Number(value) || 0; },
    [VARIABLES.DURATION]: (value) => { file.duration = Number(value) || 0; },
    [VARIABLES.STATUS]: (value) => {
      const was = file.playing;
      file.playing = value === PLAYBACK_STATUS.PLAYING;
      if (!file.loaded) return;
      if (file.playing) setFileStatus("Playing");
      else if (was && file.intent === "play") {
        // The last report came before the end.
        file.position = file.duration;
        setFileStatus("Finished");
        renderFile();
      }
      else if (file.intent === "pause") setFileStatus("Paused");
      else setFileStatus("Stopped");
      if (!file.playing) file.sample = null;
    },
    [VARIABLES.SENDER]: () => { measureSpeed(); renderFile(); },
    [VARIABLES.INPUT_CHANNEL]: (value) => { heard.channel = Number(value); },
    [VARIABLES.INPUT_TYPE]: (value) => { heard.type = Number(value); },
    [VARIABLES.INPUT_DATA1]: (value) => { heard.data1 = Number(value); },
    [VARIABLES.INPUT_DATA2]: (value) => { heard.data2 = Number(value); },
    [VARIABLES.INPUT_SENT]: () => logInput(describeInput(heard)),
    [VARIABLES.CONTROLLER_VALUE]: (value) => { latches.controllerValue = Number(value); },
    [VARIABLES.CONTROLLER_CHANNEL]: (value) => { latches.controllerChannel = Number(value); },
    [VARIABLES.CONTROLLER_CHANGED]: (value) => {
      latches.controller = `controller ${value} at ${latches.controllerValue} ` +
                           `(channel ${latches.controllerChannel + 1})`;
      showLatches();
    },
    [VARIABLES.PITCH_BEND_CHANNEL]: (value) => { latches.bendChannel = Number(value); },
    [VARIABLES.PITCH_BEND_CHANGED]: (value) => {
      latches.bend = `pitch bend ${value} of ${MAX_DATA_BYTE} (channel ${latches.bendChannel + 1})`;
      showLatches();
    },
    [VARIABLES.RECORD_SEQUENCE_END]: (value) => {
      setRecording(false);
      $("record-status").textContent = value ? "Recorded" : "Nothing recorded";
      sequence.value = value;
      summarizeSequence();
    },
    [VARIABLES.SEQUENCE_EVENT]: (value) => {
      $("sequence-status").textContent = `Playing: event marker ${value}`;
    },
    [VARIABLES.SEQUENCE_END]: () => { $("sequence-status").textContent = "Ended"; },
  };

  const variables = $("variables");
  const rows = new Map();
  const logVariable = (name, value) => {
    let row = rows.get(name);
    if (!row) {
      row = variables.insertRow();
      row.insertCell(); row.insertCell(); row.insertCell();
      row.cells[0].textContent = name;
      rows.set(name, row);
    }
    row.cells[1].textContent = value.length > VALUE_SHOWN_CHARS
      ? `${value.slice(0, VALUE_SHOWN_CHARS)}… (${value.length} characters)` : value;
    row.cells[2].textContent = new Date().toLocaleTimeString();
  };

  link.handlers = {
    opened() {
      setState("connected", "Connected");
      applyInputSettings();
    },
    variable(name, value) {
      logVariable(name, value);
      variableHandlers[name]?.(value);
    },
    inUse() {
      setState("in-use", "In use elsewhere",
               "Tremolynx is in use in another window. This page leaves it there until you take it back.");
    },
    closed() {
      setState("offline", "Not running",
               "Tremolynx is not running. Start it, and this page connects by itself.");
      return true;
    },
  };
  $("take-back").addEventListener("click", () => {
    setState("connecting", "Connecting…");
    link.open();
  });

  summarizeSequence();
  renderFile();
  link.open();
}
