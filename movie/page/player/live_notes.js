// Live notes: the keyboard, a chord, all notes off, the instrument, a controller, the pitch bend and
// a note that the program times itself, each on the chosen channel.
import { MAX_DATA_BYTE } from "../../midi_bytes.js";
import { COMMANDS } from "../../protocol.js";
import { argsText } from "../../protocol_text.js";
import { $ } from "./elements.js";
import { noteName } from "./format.js";
import { startKeyboard } from "./keyboard.js";

const MIDI_CHANNELS = 16;
// The values the controls start with in the markup, also taken for a field that holds no number.
const DEFAULTS = Object.freeze({
  velocity: 100, bank: 0, program: 0, controller: 7, controllerValue: 100, timedNote: 60,
  timedLengthMs: 500,
});
const TIMED_LENGTH_MS = Object.freeze({ min: 1, max: 60000 });
const CHORD = [60, 64, 67, 72];
const CHORD_MS = 700;
// The pitch bend slider's value for no bend; it springs back there, as a wheel does.
const PITCH_CENTRE = 64;

const clampInt = (value, low, high, fallback) => {
  const n = Math.round(Number(value));
  return Number.isFinite(n) ? Math.min(high, Math.max(low, n)) : fallback;
};

/** @param {(command: string, args?: string) => boolean} send */
export function startLiveNotes(send) {
  for (let c = 0; c < MIDI_CHANNELS; ++c) $("channel").add(new Option(String(c + 1), String(c)));
  const channel = () => Number($("channel").value);
  const velocity = () => clampInt($("velocity").value, 1, MAX_DATA_BYTE, DEFAULTS.velocity);
  $("velocity").addEventListener("input", () => { $("velocity-value").value = velocity(); });
  const forgetKeys = startKeyboard(send, channel, velocity);

  $("chord").addEventListener("click", () => {
    const c = channel(), v = velocity();
    for (const note of CHORD) send(COMMANDS.NOTE_ON, argsText([c, note, v]));
    setTimeout(() => {
      for (const note of CHORD) send(COMMANDS.NOTE_OFF, argsText([c, note, 0]));
    }, CHORD_MS);
  });
  $("all-notes-off").addEventListener("click", () => {
    forgetKeys();
    send(COMMANDS.ALL_NOTES_OFF);
  });
  const dataByte = (id, fallback) => clampInt($(id).value, 0, MAX_DATA_BYTE, fallback);
  $("change-patch").addEventListener("click", () => send(COMMANDS.CHANGE_PATCH,
    argsText([dataByte("bank", DEFAULTS.bank), dataByte("program", DEFAULTS.program), channel()])));
  $("change-controller").addEventListener("click", () => send(COMMANDS.CHANGE_CONTROLLER,
    argsText([dataByte("controller", DEFAULTS.controller), channel(),
              dataByte("controller-value", DEFAULTS.controllerValue)])));
  const pitch = $("pitch");
  const showPitch = () => {
    const v = Number(pitch.value);
    $("pitch-value").value = v === PITCH_CENTRE ? "centre"
      : v > PITCH_CENTRE ? `up ${v - PITCH_CENTRE}` : `down ${PITCH_CENTRE - v}`;
  };
  pitch.addEventListener("input", () => {
    showPitch();
    send(COMMANDS.CHANGE_PITCH_SHIFT, argsText([channel(), pitch.value]));
  });
  pitch.addEventListener("change", () => {
    pitch.value = String(PITCH_CENTRE);
    showPitch();
    send(COMMANDS.CHANGE_PITCH_SHIFT, argsText([channel(), PITCH_CENTRE]));
  });
  const timedNote = () => dataByte("timed-note", DEFAULTS.timedNote);
  $("timed-note").addEventListener("input", () => { $("timed-note-name").value = noteName(timedNote()); });
  $("play-timed").addEventListener("click", () => send(COMMANDS.NOTE,
    argsText([channel(), timedNote(), velocity(),
              clampInt($("timed-length").value, TIMED_LENGTH_MS.min, TIMED_LENGTH_MS.max,
                       DEFAULTS.timedLengthMs)])));
  return {};
}
