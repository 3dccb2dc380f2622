// The MIDI input: what the page hears of it and whether the program plays it on the output, the
// messages heard, newest first, and the latest controller and pitch bend the program reports.
import { MAX_DATA_BYTE } from "../../midi_bytes.js";
import { COMMANDS, INPUT_KINDS, INPUT_MODES, LOOP_BACK, VARIABLES } from "../../protocol.js";
import { $ } from "./elements.js";
import { noteName } from "./format.js";

const INPUT_LOG_LENGTH = 50;
// A bend heard on the input: two data bytes of seven bits, centred on 8192.
const DATA_BYTE_VALUES = 128;
const PITCH_BEND_CENTRE = 8192;

/**
 * One message heard, as the program reports it, for people.
 * @param {{channel: number, type: number, data1: number, data2: number}} heard
 */
export function describeInput({ channel: c, type, data1, data2 }) {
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
}

/**
 * The settings chosen go to the program again each time the page connects (opened()).
 * @param {(command: string, args?: string) => boolean} send
 */
export function startMidiInput(send) {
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

  return {
    opened: applyInputSettings,
    variables: {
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
    },
  };
}
