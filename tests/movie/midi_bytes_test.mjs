// Web MIDI's send() takes whole MIDI messages only, as the standard says, and the program and the
// page exchange them as hexadecimal text.
import assert from "node:assert/strict";
import { test } from "node:test";

import { bytesOfHex, checkMessages, hexText } from "../../movie/midi_bytes.js";

test("whole messages of every length pass, and system exclusive is told apart", () => {
  const cases = [
    [[0x90, 60, 100], false],
    [[0xc0, 5, 0xd0, 7, 0xe0, 0, 64], false],
    [[0xf1, 1, 0xf2, 1, 2, 0xf3, 3, 0xf6, 0xf8, 0xfa, 0xfe, 0xff], false],
    [[0xf0, 0x7e, 0x7f, 0xf7, 0x80, 1, 2], true],
    [[], false],
  ];
  for (const [data, sysex] of cases) assert.deepEqual(checkMessages(data), { bytes: data, sysex });
});

test("each value is taken as WebIDL takes an octet", () => {
  assert.deepEqual(checkMessages([0x190, "60", Infinity]).bytes, [0x90, 60, 0]);
  assert.deepEqual(checkMessages(new Set([-112, 60.9, 356])).bytes, [0x90, 60, 100]);
});

test("anything but whole messages is refused with where and why", () => {
  const cases = [
    ["90 3C 64", /not a sequence of bytes/],
    [null, /not a sequence of bytes/],
    [[60, 100], /0x3C is a data byte where a status byte must be; running status .* \(byte 0 of \[3C 64\]\)/],
    [[0x90, 60, 100, 61, 100], /0x3D is a data byte .* \(byte 3 of/],
    [[0x90, 60], /the message of status 0x90 is incomplete \(byte 0 of/],
    [[0x90, 60, 0xf8], /the message of status 0x90 is incomplete \(byte 2 of/],
    [[0xf0, 1, 2], /the system exclusive message has no end \(0xF7\) \(byte 0 of/],
    [[0xf0, 1, 0x90, 0xf7], /0x90 inside a system exclusive message, which only 0xF7 ends \(byte 2 of/],
    [[0xf8, 0xf7], /0xF7 ends no system exclusive message \(byte 1 of/],
    [[0xf4], /0xF4 is no MIDI status/],
    [[0xfd], /0xFD is no MIDI status/],
  ];
  for (const [data, message] of cases)
    assert.throws(() => checkMessages(data), { name: "TypeError", message }, String(data));
});

test("bytes and their hexadecimal text", () => {
  assert.equal(hexText([0x90, 0x3c, 0x00, 0xff]), "903C00FF");
  assert.deepEqual(bytesOfHex("903c00FF"), new Uint8Array([0x90, 0x3c, 0x00, 0xff]));
  for (const text of [undefined, "", "9", "90 3C", "9G"]) assert.equal(bytesOfHex(text), null, text);
});
