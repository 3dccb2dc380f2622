// The protocol's texts as the page and the library write and read them: the fields of a value
// and what a reader makes of a text that is not what it reads.
import assert from "node:assert/strict";
import { test } from "node:test";

import { argsText, commandFrame, readAccessAnswer, readMidiClock, readMidiDevices, readMidiMessage,
         readSequenceText, readVariableFrame } from "../../movie/protocol_text.js";

test("arguments are joined by commas, and a frame carries a command to the program", () => {
  assert.equal(argsText([0, 60, "100"]), "0,60,100");
  assert.equal(argsText(7), "7");
  assert.deepEqual(JSON.parse(commandFrame("noteOn", "0,60,100")), { fscommand: "noteOn", args: "0,60,100" });
  assert.deepEqual(JSON.parse(commandFrame("alert", "hi", "https://example.org")),
                   { fscommand: "alert", args: "hi", origin: "https://example.org" });
});

test("a frame from the program sets a variable to text, and anything else is ignored", () => {
  const cases = [
    ['{"variable":"status","value":"1"}', { name: "status", value: "1" }],
    ['{"variable":"position","value":480}', { name: "position", value: "480" }],
    ['{"variable":"sequenceEnd"}', { name: "sequenceEnd", value: "" }],
    ['{"variable":"loaded","value":null}', { name: "loaded", value: "" }],
    ["not JSON", null],
    ["null", null],
    ['{"variable":5,"value":"1"}', null],
    ['{"fscommand":"noteOn"}', null],
  ];
  for (const [text, frame] of cases) assert.deepEqual(readVariableFrame(text), frame, text);
});

test("an access answer names the origin it is for", () => {
  assert.deepEqual(readAccessAnswer("granted https://example.org"),
                   { answer: "granted", origin: "https://example.org" });
  assert.deepEqual(readAccessAnswer("denied null"), { answer: "denied", origin: "null" });
  assert.equal(readAccessAnswer("granted"), null);
});

// Kind (1 digit), time in ms (8), channel, data 1 and data 2 (2 each) and parameter (8).
const item = (timeMs) => `0${timeMs.toString(16).padStart(8, "0")}003C6400000000`;

test("a sequence text counts its items and finds its latest time", () => {
  assert.deepEqual(readSequenceText(item(1000) + item(250)), { count: 2, lastMs: 1000 });
  assert.deepEqual(readSequenceText(item(0xabc).toUpperCase()), { count: 1, lastMs: 0xabc });
  for (const text of ["", item(5).slice(1), `${item(5).slice(1)}g`, item(5) + item(6).slice(2)])
    assert.equal(readSequenceText(text), null, text);
});

test("the device list keeps the listed devices with an id, their fields as text", () => {
  const value = JSON.stringify({
    sysex: true,
    inputs: [{ id: "i1", name: "Keys", manufacturer: null, version: 2 }, { name: "no id" }, null,
             { id: 3 }],
  });
  assert.deepEqual(readMidiDevices(value), {
    sysex: true, inputs: [{ id: "i1", name: "Keys", manufacturer: "", version: "2" }], outputs: [],
  });
  assert.deepEqual(readMidiDevices('{"sysex":"true","outputs":{"id":"o0"}}'),
                   { sysex: false, inputs: [], outputs: [] });
  assert.deepEqual(readMidiDevices("null"), { sysex: false, inputs: [], outputs: [] });
  assert.equal(readMidiDevices("{"), null);
});

test("an input message has its input, its program time and whole bytes", () => {
  assert.deepEqual(readMidiMessage("i2,1234567,903C64"),
                   { id: "i2", programUs: 1234567, data: new Uint8Array([0x90, 0x3c, 0x64]) });
  assert.ok(Number.isNaN(readMidiMessage("i2,soon,F8").programUs));
  for (const value of ["i2,5", "i2,5,", "i2,5,903"]) assert.equal(readMidiMessage(value), null, value);
});

test("a clock answer is the page's text and the program time after the last comma", () => {
  assert.deepEqual(readMidiClock("1234.500,987654"), { text: "1234.500", programUs: 987654 });
  assert.deepEqual(readMidiClock("a,b,5"), { text: "a,b", programUs: 5 });
  assert.equal(readMidiClock("1234.500"), null);
});
