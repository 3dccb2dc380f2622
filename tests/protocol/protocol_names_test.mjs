// The movie protocol's names and numbers stand in three places that pages, sites and the program
// each read: the program's header (src/host/bridge/movie_protocol.h, and a few constants beside the code
// that uses them), the module of the page and the library (movie/protocol.js), and the reference
// (docs/protocol.md). Pages in the field rely on every one of them, so they must agree; this test
// reads all three and says where they part.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import * as protocol from "../../movie/protocol.js";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const read = (file) => fs.readFileSync(path.join(root, file), "utf8");
const header = read("src/host/bridge/movie_protocol.h");
const docs = read("docs/protocol.md");

/** The string constants of the header between the comment line starting `from` and the one starting `to`. */
function headerStrings(from, to) {
  const start = header.indexOf(`\n// ${from}`);
  const end = header.indexOf(`\n// ${to}`, start + 1);
  assert.ok(start >= 0 && end > start, `the header has a section "${from}" before "${to}"`);
  const section = header.slice(start, end);
  return [...section.matchAll(/constexpr char k\w+\[\] = "([^"]*)";/g)].map((match) => match[1]);
}

/** The value of the header's constant `name`, a string or an integer. */
function headerConstant(name) {
  const match = header.match(new RegExp(`constexpr (?:char|int) ${name}(?:\\[\\])? = ("?)([^";]*)\\1;`));
  assert.ok(match, `the header defines ${name}`);
  return match[1] ? match[2] : Number(match[2]);
}

/** The string value of constant `name` in a source file beside the code that uses it. */
function sourceString(file, name) {
  const match = read(file).match(new RegExp(`constexpr char ${name}\\[\\] = "([^"]*)";`));
  assert.ok(match, `${file} defines ${name}`);
  return match[1];
}

const sorted = (values) => [...new Set(values)].sort();

test("the commands and the variables are the same in the header and the module", () => {
  assert.deepEqual(sorted(headerStrings("Commands", "Variables")),
                   sorted(Object.values(protocol.COMMANDS)));
  assert.deepEqual(sorted(headerStrings("Variables", "The answers")),
                   sorted(Object.values(protocol.VARIABLES)));
});

test("the frame keys, the access answers and the close codes agree", () => {
  assert.deepEqual(sorted(headerStrings("The keys of a frame", "The close code")),
                   sorted(Object.values(protocol.FRAME_KEYS)));
  assert.deepEqual(sorted(headerStrings("The answers", "The keys of a frame")),
                   sorted(Object.values(protocol.ACCESS_ANSWERS)));
  assert.equal(headerConstant("kReplacedCloseCode"), protocol.CLOSE_CODES.IN_USE);
  assert.equal(headerConstant("kReplacedCloseReason"), protocol.IN_USE_REASON);
  assert.equal(headerConstant("kSiteRemovedCloseCode"), protocol.CLOSE_CODES.SITE_REMOVED);
  assert.equal(headerConstant("kSiteRemovedCloseReason"), protocol.SITE_REMOVED_REASON);
  assert.equal(headerConstant("kSessionsFullCloseCode"), protocol.CLOSE_CODES.SESSIONS_FULL);
  const closeRows = new Set([...docs.matchAll(/^\| (\d{4}) \|/gm)].map((row) => Number(row[1])));
  assert.deepEqual(Object.values(protocol.CLOSE_CODES).filter((code) => !closeRows.has(code)), []);
});

test("the constants beside the program's code agree with the module", () => {
  const bridge = "src/host/bridge/socket_request.h";
  assert.equal(sourceString(bridge, "kLibraryPath"), protocol.PATHS.LIBRARY);
  assert.equal(sourceString(bridge, "kSocketPath"), protocol.PATHS.SOCKET);
  assert.equal(sourceString(bridge, "kSiteQueryItem"), protocol.SOCKET_SITE);
  assert.equal(sourceString(bridge, "kWebMidiQueryItem"), protocol.SOCKET_WEB_MIDI);
  assert.equal(sourceString("src/host/sites/site_access.cpp", "kSysexWish"), protocol.SYSEX_REQUEST);
  const relay = "src/host/input/input_relay.cpp";
  assert.equal(sourceString(relay, "kRelayNotes"), protocol.INPUT_MODES.NOTES);
  assert.equal(sourceString(relay, "kRelayEverything"), protocol.INPUT_MODES.ALL);
  const port = read("src/host/bridge/movie_bridge.h").match(/kDefaultPort = (\d+);/);
  assert.ok(port, "movie_bridge.h defines kDefaultPort");
  assert.equal(Number(port[1]), protocol.DEFAULT_PORT);
  assert.match(read("scripts/run"), new RegExp(`TREMOLYNX_BRIDGE_PORT:-${protocol.DEFAULT_PORT}\\}`));
});

test("the reference describes every command and every variable in a row of its own", () => {
  const rows = new Set([...docs.matchAll(/^\| `([^`]+)` \|/gm)].map((match) => match[1]));
  const missing = [...Object.values(protocol.COMMANDS), ...Object.values(protocol.VARIABLES)]
    .filter((name) => !rows.has(name));
  assert.deepEqual(missing, []);
});
