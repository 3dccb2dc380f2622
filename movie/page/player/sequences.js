// Recording and sequences: records the MIDI input as a sequence text, shows what a recorded or
// pasted text holds, plays it back and saves it as a MIDI file.
import { ARGS_SEPARATOR, COMMANDS, SEQUENCE_ITEM_CHARS, VARIABLES } from "../../protocol.js";
import { argsText, readSequenceText } from "../../protocol_text.js";
import { $ } from "./elements.js";
import { clock } from "./format.js";

const RECORDING_CLOCK_MS = 500;
// Up to a minute a sequence's last time is shown in seconds, beyond as a clock.
const SECONDS_SHOWN_BELOW_MS = 60000;
const DEFAULT_SEQUENCE_TITLE = "Tremolynx";

/**
 * What the sequence text `text` (trimmed) holds, for people, and whether it can be played.
 * @param {string} text
 * @returns {{summary: string, valid: boolean}}
 */
export function describeSequence(text) {
  if (!text) return { summary: "No sequence", valid: false };
  const read = readSequenceText(text);
  if (!read) {
    return { summary: `Not a sequence text: ${SEQUENCE_ITEM_CHARS} hexadecimal digits an item`,
             valid: false };
  }
  const { count, lastMs } = read;
  const last = lastMs < SECONDS_SHOWN_BELOW_MS ? `${(lastMs / 1000).toFixed(1)} s` : clock(lastMs);
  return { summary: `${count} ${count === 1 ? "item" : "items"}, the last at ${last}`, valid: true };
}

/** @param {(command: string, args?: string) => boolean} send */
export function startSequences(send) {
  const sequence = $("sequence");
  let recordingSince = 0, recordingClock = 0;
  const summarizeSequence = () => {
    const { summary, valid } = describeSequence(sequence.value.trim());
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
    send(COMMANDS.SAVE_SEQUENCE, argsText([title, sequence.value.trim()]));
  });

  summarizeSequence();
  return {
    variables: {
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
    },
  };
}
