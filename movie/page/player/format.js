// Notes and times as the player writes them for people.
const NOTE_NAMES = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
export const OCTAVE = NOTE_NAMES.length;

/** A MIDI note's name with its octave, 60 being C4. @param {number} note */
export const noteName = (note) => `${NOTE_NAMES[note % OCTAVE]}${Math.floor(note / OCTAVE) - 1}`;

/** A duration to the second, as a clock shows it (1:05, 1:00:05). @param {number} ms */
export function clock(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, r = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}
