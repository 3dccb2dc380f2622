// The player's keyboard: two octaves from middle C on the screen, played with the pointer or the
// keys Space and Enter, and a row of the computer's keyboard (A to K) for C4 to C5. A note sounds
// while its key is held, and is released on the channel it started on.
import { COMMANDS } from "../../protocol.js";
import { argsText } from "../../protocol_text.js";
import { $ } from "./elements.js";
import { noteName, OCTAVE } from "./format.js";

// The pitch classes of the black keys.
const BLACK_KEYS = [1, 3, 6, 8, 10];
const FIRST_KEY = 60;
const KEY_COUNT = 25;
const LETTERS = "awsedftgyhujk";
// Of a white key's width, centred on the gap between two white keys.
const BLACK_KEY_WIDTH = 0.6;

/**
 * Builds the keyboard, whose notes take the channel and velocity chosen when they start. Returns
 * a function that lets go of every key without releasing its note, for after "allNotesOff".
 * @param {(command: string, args?: string) => boolean} send
 * @param {() => number} channel
 * @param {() => number} velocity
 */
export function startKeyboard(send, channel, velocity) {
  const keys = new Map();  // note -> its key
  const sounding = new Map();  // note -> the channel it was started on
  const noteOn = (note) => {
    if (sounding.has(note)) return;
    sounding.set(note, channel());
    send(COMMANDS.NOTE_ON, argsText([channel(), note, velocity()]));
    keys.get(note)?.classList.add("down");
  };
  const noteOff = (note) => {
    if (!sounding.has(note)) return;
    send(COMMANDS.NOTE_OFF, argsText([sounding.get(note), note, 0]));
    sounding.delete(note);
    keys.get(note)?.classList.remove("down");
  };

  const piano = $("piano");
  const controls = $("controls");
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

  return () => {
    sounding.clear();
    for (const key of keys.values()) key.classList.remove("down");
  };
}
