// How the movie protocol's texts are written and read, by the page and the library alike: the
// arguments of a command, the frames on the WebSocket, and the values of the variables that hold
// more than one field. A reader returns null for a text that is not what it reads, which its
// caller ignores.
import { bytesOfHex } from "./midi_bytes.js";
import { ARGS_SEPARATOR, FRAME_KEYS, SEQUENCE_ITEM_CHARS, SEQUENCE_TIME_FIELD } from "./protocol.js";

/**
 * A command's arguments as text: several values are joined by commas.
 * @param {string | number | Array<string | number>} args
 */
export const argsText = (args) => (Array.isArray(args) ? args.join(ARGS_SEPARATOR) : String(args));

/**
 * The frame of a command to the program; `origin` names the site the page relays it for.
 * @param {string} command
 * @param {string} args
 * @param {string} [origin]
 */
export function commandFrame(command, args, origin = undefined) {
  const frame = { [FRAME_KEYS.COMMAND]: command, [FRAME_KEYS.ARGS]: args };
  if (origin !== undefined) frame[FRAME_KEYS.ORIGIN] = origin;
  return JSON.stringify(frame);
}

/**
 * A frame from the program: the variable it sets and the value, as text.
 * @param {string} text
 * @returns {{name: string, value: string} | null}
 */
export function readVariableFrame(text) {
  let frame;
  try { frame = JSON.parse(text); } catch { return null; }
  if (!frame || typeof frame[FRAME_KEYS.VARIABLE] !== "string") return null;
  return { name: frame[FRAME_KEYS.VARIABLE], value: String(frame[FRAME_KEYS.VALUE] ?? "") };
}

/**
 * "access": the answer, a space and the origin it is for.
 * @param {string} value
 * @returns {{answer: string, origin: string} | null}
 */
export function readAccessAnswer(value) {
  const space = value.indexOf(" ");
  if (space < 0) return null;
  return { answer: value.slice(0, space), origin: value.slice(space + 1) };
}

/**
 * A sequence text: how many items it has and the time of the latest, in ms.
 * @param {string} text
 * @returns {{count: number, lastMs: number} | null}
 */
export function readSequenceText(text) {
  if (text.length === 0 || text.length % SEQUENCE_ITEM_CHARS !== 0 || !/^[0-9a-f]*$/i.test(text))
    return null;
  const { OFFSET, LENGTH } = SEQUENCE_TIME_FIELD;
  let lastMs = 0;
  for (let i = 0; i < text.length; i += SEQUENCE_ITEM_CHARS)
    lastMs = Math.max(lastMs, parseInt(text.slice(i + OFFSET, i + OFFSET + LENGTH), 16));
  return { count: text.length / SEQUENCE_ITEM_CHARS, lastMs };
}

/**
 * @typedef {{id: string, name: string, manufacturer: string, version: string}} MidiDeviceInfo
 */

/**
 * "midiDevices": whether system exclusive is enabled, and the devices listed. A listed device
 * without an id is left out; its other fields are text.
 * @param {string} value
 * @returns {{sysex: boolean, inputs: MidiDeviceInfo[], outputs: MidiDeviceInfo[]} | null}
 */
export function readMidiDevices(value) {
  let devices;
  try { devices = JSON.parse(value); } catch { return null; }
  const listed = (list) => (Array.isArray(list) ? list : [])
    .filter((entry) => entry && typeof entry.id === "string")
    .map((entry) => ({
      id: entry.id, name: String(entry.name ?? ""), manufacturer: String(entry.manufacturer ?? ""),
      version: String(entry.version ?? ""),
    }));
  return { sysex: devices?.sysex === true, inputs: listed(devices?.inputs),
           outputs: listed(devices?.outputs) };
}

/**
 * "midiMessage": `<input id>,<program time>,<hex bytes>`; the time is NaN when it is no number.
 * @param {string} value
 * @returns {{id: string, programUs: number, data: Uint8Array} | null}
 */
export function readMidiMessage(value) {
  const [id, time, hex] = value.split(ARGS_SEPARATOR);
  const data = bytesOfHex(hex);
  return data && { id, programUs: Number(time), data };
}

/**
 * "midiClock": the page's text, echoed, and the program time, after the last comma.
 * @param {string} value
 * @returns {{text: string, programUs: number} | null}
 */
export function readMidiClock(value) {
  const comma = value.lastIndexOf(ARGS_SEPARATOR);
  if (comma < 0) return null;
  return { text: value.slice(0, comma), programUs: Number(value.slice(comma + 1)) };
}
