// Whole MIDI messages as bytes: the check that Web MIDI's send() makes of what a page sends, and
// the hexadecimal text in which the program and the page exchange messages.
const SYSEX_START = 0xf0;
const SYSEX_END = 0xf7;
const FIRST_REAL_TIME = 0xf8;
const UNDEFINED_REAL_TIME = 0xfd;
export const MAX_DATA_BYTE = 0x7f;

/**
 * How many bytes a message of this status byte has, or 0 for a status that starts no message
 * (0xF4, 0xF5, 0xFD and a lone 0xF7). System exclusive (0xF0) runs to its 0xF7.
 * @param {number} status
 */
function messageLength(status) {
  if (status < 0xc0) return 3;  // note off/on, polyphonic pressure, control change
  if (status < 0xe0) return 2;  // program change, channel pressure
  if (status < 0xf0) return 3;  // pitch bend
  switch (status) {
    case 0xf1: case 0xf3: return 2;  // time code quarter frame, song select
    case 0xf2: return 3;  // song position
    case 0xf6: return 1;  // tune request
    default: return status >= FIRST_REAL_TIME && status !== UNDEFINED_REAL_TIME ? 1 : 0;
  }
}

/** @param {number} byte */
export const hexByte = (byte) => byte.toString(16).toUpperCase().padStart(2, "0");

/** @param {number[]} bytes */
export const hexText = (bytes) => bytes.map(hexByte).join("");

/**
 * The bytes of a hexadecimal text (two digits a byte), or null for any other text.
 * @param {string | undefined} hex
 * @returns {Uint8Array | null}
 */
export function bytesOfHex(hex) {
  if (!/^(?:[0-9A-Fa-f]{2})+$/.test(hex ?? "")) return null;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

/**
 * `data` as send() takes it (a sequence<octet>: each value converted as WebIDL converts to an
 * octet, so 256 is 0), checked to be whole MIDI messages. Throws a TypeError that says what is
 * wrong; returns the bytes and whether they hold system exclusive.
 * @param {Iterable<number>} data
 * @returns {{bytes: number[], sysex: boolean}}
 */
export function checkMessages(data) {
  if (data === null || data === undefined || typeof data[Symbol.iterator] !== "function" ||
      typeof data === "string") {
    throw new TypeError("MIDIOutput.send: the data is not a sequence of bytes");
  }
  const bytes = Array.from(data, (value) => {
    const number = Math.trunc(Number(value));
    return Number.isFinite(number) ? ((number % 256) + 256) % 256 : 0;
  });
  const fail = (at, why) => {
    throw new TypeError(`MIDIOutput.send: ${why} (byte ${at} of [${bytes.map(hexByte).join(" ")}])`);
  };
  let sysex = false;
  for (let at = 0; at < bytes.length;) {
    const status = bytes[at];
    if (status < 0x80) fail(at, `0x${hexByte(status)} is a data byte where a status byte must be; running status is not allowed`);
    if (status === SYSEX_START) {
      sysex = true;
      let end = at + 1;
      while (end < bytes.length && bytes[end] < 0x80) ++end;
      if (end >= bytes.length) fail(at, "the system exclusive message has no end (0xF7)");
      if (bytes[end] !== SYSEX_END) {
        fail(end, `0x${hexByte(bytes[end])} inside a system exclusive message, which only 0xF7 ends`);
      }
      at = end + 1;
      continue;
    }
    const length = messageLength(status);
    if (length === 0) {
      fail(at, status === SYSEX_END ? "0xF7 ends no system exclusive message"
                                    : `0x${hexByte(status)} is no MIDI status`);
    }
    if (at + length > bytes.length) fail(at, `the message of status 0x${hexByte(status)} is incomplete`);
    for (let i = at + 1; i < at + length; ++i)
      if (bytes[i] >= 0x80) fail(i, `the message of status 0x${hexByte(status)} is incomplete`);
    at += length;
  }
  return { bytes, sysex };
}
