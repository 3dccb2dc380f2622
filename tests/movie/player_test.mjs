// What the player writes for people: notes and times, the MIDI input heard, what a sequence text
// holds, and the playing speed from which it estimates a file's times.
import assert from "node:assert/strict";
import { test } from "node:test";

import { INPUT_KINDS } from "../../movie/protocol.js";
import { clock, noteName } from "../../movie/page/player/format.js";
import { measuredSpeed } from "../../movie/page/player/midi_file.js";
import { describeInput } from "../../movie/page/player/midi_input.js";
import { describeSequence } from "../../movie/page/player/sequences.js";

test("notes are named with their octave, middle C being C4", () => {
  const cases = [[60, "C4"], [61, "C♯4"], [71, "B4"], [72, "C5"], [0, "C-1"], [127, "G9"]];
  for (const [note, name] of cases) assert.equal(noteName(note), name);
});

test("times are shown to the second, with hours only when there are some", () => {
  const cases = [[0, "0:00"], [-1000, "0:00"], [59499, "0:59"], [59500, "1:00"], [3599000, "59:59"],
                 [3600000, "1:00:00"], [3661000, "1:01:01"]];
  for (const [ms, text] of cases) assert.equal(clock(ms), text, String(ms));
});

test("each kind of input message is described, a bend from its centre", () => {
  const heard = (type, data1, data2) => describeInput({ channel: 9, type, data1, data2 });
  assert.equal(heard(INPUT_KINDS.NOTE_ON, 61, 100), "Note C♯4 on, velocity 100, channel 10");
  assert.equal(heard(INPUT_KINDS.NOTE_OFF, 0, 0), "Note released, channel 10");
  assert.equal(heard(INPUT_KINDS.PROGRAM_CHANGE, 40, 0), "Instrument 40, channel 10");
  assert.equal(heard(INPUT_KINDS.CONTROLLER, 7, 90), "Controller 7 set to 90, channel 10");
  assert.equal(heard(INPUT_KINDS.PITCH_BEND, 0, 64), "Pitch bend 0, channel 10");
  assert.equal(heard(INPUT_KINDS.PITCH_BEND, 127, 127), "Pitch bend 8191, channel 10");
  assert.equal(heard(INPUT_KINDS.PITCH_BEND, 0, 0), "Pitch bend -8192, channel 10");
  assert.equal(heard(5, 1, 2), "Message of kind 5, channel 10");
});

test("a sequence text is summed up, and only a valid one can be played", () => {
  const item = (timeMs) => `0${timeMs.toString(16).padStart(8, "0")}003C6400000000`;
  const cases = [
    ["", "No sequence", false],
    ["0123", "Not a sequence text: 23 hexadecimal digits an item", false],
    [item(1500), "1 item, the last at 1.5 s", true],
    [item(75000) + item(20), "2 items, the last at 1:15", true],
  ];
  for (const [text, summary, valid] of cases) assert.deepEqual(describeSequence(text), { summary, valid });
});

test("the playing speed is measured between reports far enough apart, and smoothed", () => {
  const at = (ms, position) => ({ at: ms, position });
  const cases = [
    ["no report before", 0, null, at(500, 200), 0],
    ["the first measurement", 0, at(0, 0), at(200, 100), 0.5],
    ["a later one, smoothed", 1, at(0, 0), at(200, 100), 0.85],
    ["reports too close together", 1, at(0, 0), at(99, 100), 1],
    ["a position that went back (a seek)", 1, at(0, 500), at(200, 100), 1],
    ["a position that stayed", 1, at(0, 100), at(200, 100), 1],
  ];
  for (const [what, speed, from, to, expected] of cases)
    assert.ok(Math.abs(measuredSpeed(speed, from, to) - expected) < 1e-9, what);
});
