// The W3C Web MIDI API through the program: existing Web MIDI code (WEBMIDI.js, unchanged) runs in
// a page whose browser's own API is replaced by the library's, from the program's own page and
// from a granted site; it lists the program's devices, plays on the JACK bus, now and at a time
// ahead, and hears what is played into an input. A site never granted gets no device list.
/* global WebMidi -- WEBMIDI.js, in the page that the page functions below run in */
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { isNoteOn, isRelease, launchBrowser, MidiBus, openTab, prerequisites, Program,
         recordSocketFrames, Site, sleep, TIMEOUT_MS, waitFor } from "./support.mjs";
import { enableWebMidi, followDevicesPluggedIn, LISTENER, PLAYER } from "./webmidi_page.mjs";

const tools = await prerequisites();
const bus = await MidiBus.start();
const site = await Site.start();
const browser = await launchBrowser(tools, { oneProcessPerTab: true });

after(async () => {
  await browser.close();
  site.stop();
  bus.stop();
});

site.serve("/app.html", "text/html; charset=utf-8",
           '<!DOCTYPE html><title>A site</title><link rel="icon" href="data:,"><p>A site');
// A site's page with a frame of a data: address, whose origin is opaque ("null"): the program
// denies it without asking. (A sandboxed frame would not do: the program's page in it would be
// sandboxed too.)
site.serve("/opaque.html", "text/html; charset=utf-8",
           '<!DOCTYPE html><title>A site</title><link rel="icon" href="data:,">' +
           '<iframe src="data:text/html,<title>Opaque</title><p>Opaque"></iframe>');

const SCHEDULED_AHEAD_MS = 400;
// How late a note scheduled ahead may come and still count as held for its time, not lost: a
// generous bound, as a busy machine slows the browser's clock samples and its page alike (in one
// run the whole file took ten times its usual time, and such a note came 1.6 s late).
const SCHEDULED_SLACK_MS = 5000;

/** What WEBMIDI.js lists, plays and hears, the same from the program's page and from a site. */
async function exerciseWebMidi(page, enabled, { sysex }) {
  assert.equal(enabled.error, undefined);
  assert.equal(enabled.installed, true);
  assert.equal(enabled.sysexEnabled, sysex);
  // Output 0 is the program's synthesizer; the bus's listener is the program's output device
  // the bus named.
  const listener = { id: `o${bus.device}`, name: LISTENER, type: "output", state: "connected",
                     connection: "open" };
  assert.equal(enabled.outputs[0]?.id, "o0", JSON.stringify(enabled.outputs));
  assert.deepEqual(enabled.outputs.find((output) => output.id === listener.id), listener);
  assert.deepEqual(enabled.inputs.filter((input) => input.name === PLAYER).map((input) => input.connection),
                   ["open"], JSON.stringify(enabled.inputs));

  // Now.
  let from = bus.heard.length;
  await page.evaluate((name) =>
    WebMidi.getOutputByName(name).channels[1].playNote(60, { duration: 200, rawAttack: 90 }), LISTENER);
  assert.deepEqual(await bus.waitForMessage(isNoteOn(60), "WEBMIDI.js's note", from), [0x90, 60, 90]);
  await bus.waitForMessage(isRelease(60), "its end, 200 ms later", from);

  // Ahead: the program holds the note until its time.
  from = bus.heard.length;
  const before = performance.now();
  await page.evaluate((name, ahead) =>
    WebMidi.getOutputByName(name).channels[1].playNote(62, { time: `+${ahead}`, rawAttack: 80 }), LISTENER,
    SCHEDULED_AHEAD_MS);
  const sent = performance.now();
  await bus.waitForMessage(isNoteOn(62), "the note scheduled ahead", from);
  const arrived = bus.heardAt[bus.heard.findIndex((m, i) => i >= from && isNoteOn(62)(m))];
  assert.ok(arrived - before >= SCHEDULED_AHEAD_MS - 100,
            `the note ${SCHEDULED_AHEAD_MS} ms ahead came after ${Math.round(arrived - before)} ms`);
  assert.ok(arrived - sent <= SCHEDULED_AHEAD_MS + SCHEDULED_SLACK_MS,
            `the note ${SCHEDULED_AHEAD_MS} ms ahead came ${Math.round(arrived - sent)} ms after the send`);
  await page.evaluate((name) => WebMidi.getOutputByName(name).channels[1].stopNote(62), LISTENER);

  // The raw API's send with a timestamp of its own, and system exclusive where it was granted.
  from = bus.heard.length;
  const rawBefore = performance.now();
  const rawSent = await page.evaluate(async (id, ahead, sysex) => {
    const access = await navigator.requestMIDIAccess({ sysex });
    const output = access.outputs.get(id);
    if (sysex) output.send([0xf0, 0x7d, 0x01, 0x02, 0xf7]);
    output.send([0x90, 64, 70, 0x80, 64, 0], performance.now() + ahead);
    return { sameAccess: access === WebMidi.interface, sysexEnabled: access.sysexEnabled };
  }, listener.id, SCHEDULED_AHEAD_MS, sysex);
  const rawAfter = performance.now();
  assert.deepEqual(rawSent, { sameAccess: true, sysexEnabled: sysex });
  await bus.waitForMessage(isRelease(64), "the raw timed note's end", from);
  const rawArrived = bus.heardAt[bus.heard.findIndex((m, i) => i >= from && isNoteOn(64)(m))];
  assert.ok(rawArrived - rawBefore >= SCHEDULED_AHEAD_MS - 100 &&
            rawArrived - rawAfter <= SCHEDULED_AHEAD_MS + SCHEDULED_SLACK_MS,
            `the raw note ${SCHEDULED_AHEAD_MS} ms ahead came after ${Math.round(rawArrived - rawBefore)} ms`);
  if (sysex) {
    assert.ok(bus.heard.slice(from).some((m) => m.join() === [0xf0, 0x7d, 0x01, 0x02, 0xf7].join()),
              JSON.stringify(bus.heard.slice(from)));
  }

  // What is played into the input reaches WEBMIDI.js's listener, stamped in performance.now() time.
  bus.play([0x90, 67, 80]);
  await page.waitForFunction(() => window.heardNotes.length > 0, { timeout: TIMEOUT_MS });
  const [[note, velocity, stamp, handled]] = await page.evaluate(() => window.heardNotes);
  assert.deepEqual([note, velocity], [67, 80]);
  assert.ok(stamp <= handled + 5 && stamp > handled - 2000, `stamped ${stamp}, handled at ${handled}`);
  bus.play([0x80, 67, 0]);
}

test("the program's own page: WEBMIDI.js lists, plays now and ahead, and hears an input", async (t) => {
  const program = await Program.start(bus);
  t.after(() => program.stop());
  const page = await openTab(browser);
  await page.goto(`${program.origin}/`);
  await page.waitForSelector('#connection[data-state="connected"]', { timeout: TIMEOUT_MS });
  const enabled = await enableWebMidi(page, program, { sysex: true });
  await exerciseWebMidi(page, enabled, { sysex: true });
  await followDevicesPluggedIn(bus, [["the page", page]]);
  // The player goes on as before beside it.
  assert.equal(await page.$eval("#controls", (controls) => controls.disabled), false);
  assert.deepEqual(page.problems, []);
  assert.deepEqual(program.logLines(), [], "the program logged errors");
  await page.close();
});

test("a granted site: WEBMIDI.js lists, plays now and ahead, and hears an input", async (t) => {
  const program = await Program.start(bus, { allowedOrigins: [site.origin()],
                                             sysexOrigins: [site.origin()] });
  t.after(() => program.stop());
  const page = await openTab(browser);
  const sockets = await recordSocketFrames(page);
  await page.goto(`${site.origin()}/app.html`);
  const enabled = await enableWebMidi(page, program, { sysex: true });
  // The relay asked for the site with its wish for system exclusive.
  assert.deepEqual(sockets.sent.filter((frame) => frame?.fscommand === "requestAccess")
                     .map((frame) => frame.args), [`${site.origin()},sysex`]);
  await exerciseWebMidi(page, enabled, { sysex: true });
  // Everything went as the site's own commands.
  const midi = sockets.sent.filter((frame) => frame?.fscommand?.startsWith("midi"));
  assert.ok(midi.length > 0 && midi.every((frame) => frame.origin === site.origin()),
            JSON.stringify(midi));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test("a site never granted gets no device list", async (t) => {
  const program = await Program.start(bus);
  t.after(() => program.stop());

  // A site the program denies (an opaque origin is no web origin): rejected as the standard
  // rejects a refusal.
  const opaque = await openTab(browser);
  const opaqueSockets = await recordSocketFrames(opaque);
  await opaque.goto(`${site.origin()}/opaque.html`);
  const inner = await waitFor(() => opaque.frames().find((frame) => frame.url().startsWith("data:")),
                              "the frame of opaque origin");
  const outcome = await inner.evaluate(async (port, timeoutMs) => {
    const { requestMIDIAccess } = await import(`http://127.0.0.1:${port}/tremolynx.js`);
    return Promise.race([
      requestMIDIAccess().then(() => "granted", (error) =>
        `${error instanceof DOMException} ${error.name}: ${error.message}`),
      new Promise((resolve) => setTimeout(resolve, timeoutMs, "no answer"))]);
  }, program.port, TIMEOUT_MS);
  assert.match(outcome, /^true NotAllowedError: Tremolynx: access denied/);
  assert.deepEqual(opaqueSockets.received.filter((frame) => frame?.variable?.startsWith("midi")), []);
  await opaque.close();

  // A site whose user has not answered: the access waits, and nothing of MIDI goes either way.
  // (Last, as the program's question holds up every later command.)
  const page = await openTab(browser);
  const sockets = await recordSocketFrames(page);
  await page.goto(`${site.origin("localhost")}/app.html`);
  await page.evaluate((port) => {
    window.outcome = import(`http://127.0.0.1:${port}/tremolynx.js`)
      .then(({ requestMIDIAccess }) => requestMIDIAccess())
      .then(() => "granted", (error) => `${error.name}: ${error.message}`);
  }, program.port);
  await waitFor(() => sockets.sent.some((frame) => frame?.fscommand === "requestAccess"),
                "the question");
  await sleep(2000);
  assert.equal(await page.evaluate(() => Promise.race([window.outcome, "waiting"])), "waiting");
  assert.deepEqual(sockets.sent.filter((frame) => frame?.fscommand?.startsWith("midi")), []);
  assert.deepEqual(sockets.received.filter((frame) => frame?.variable?.startsWith("midi")), []);
  await page.close();
});

// The standard's checks of send() happen in the page, whether or not the program is there.
const MALFORMED = [
  ["a data byte alone", [0x3c]],
  ["an incomplete note", [0x90, 0x3c]],
  ["running status", [0x90, 0x3c, 0x40, 0x3d, 0x40]],
  ["a status where data must be", [0x90, 0x90, 0x40]],
  ["undefined status 0xF4", [0xf4]],
  ["undefined status 0xF5", [0xf5]],
  ["undefined real-time 0xFD", [0xfd]],
  ["a lone end of system exclusive", [0xf7]],
  ["unterminated system exclusive", [0xf0, 0x7d, 0x01]],
  ["system exclusive ended by another status", [0xf0, 0x7d, 0x90, 0x3c, 0x40]],
  ["a string", "\x90\x3c\x40"],
];
const SYSEX = [0xf0, 0x7d, 0x01, 0xf7];

async function sendAll(page, outputId) {
  return page.evaluate(async (id, malformed, sysex) => {
    const access = await navigator.requestMIDIAccess();
    const output = access.outputs.get(id) ?? window.keptOutput;
    window.keptOutput = output;
    const attempt = (data, timestamp) => {
      try {
        output.send(data, timestamp);
        return "sent";
      } catch (error) {
        return `${error.constructor.name} ${error.name}`;
      }
    };
    return {
      malformed: malformed.map(([what, data]) => [what, attempt(data)]),
      sysex: attempt(sysex),
      realTime: attempt([0xf8]),
      twoNotes: attempt([0x90, 0x3d, 0x50, 0x80, 0x3d, 0x00]),
      badTime: attempt([0xfe], NaN),
      state: output.state,
    };
  }, outputId, MALFORMED, SYSEX);
}

test("send() refuses what is not whole MIDI messages, and sysex without access", async (t) => {
  const program = await Program.start(bus);
  t.after(() => program.stop());
  const page = await openTab(browser);
  await page.goto(`${program.origin}/`);
  await page.waitForSelector('#connection[data-state="connected"]', { timeout: TIMEOUT_MS });
  // Chromium has a Web MIDI of its own, which install() leaves unless told to replace it.
  const installs = await page.evaluate(async (port) => {
    const { install, requestMIDIAccess } = await import(`http://127.0.0.1:${port}/tremolynx.js`);
    const browsers = navigator.requestMIDIAccess;
    const kept = [install(), navigator.requestMIDIAccess === browsers];
    const replaced = [install({ replace: true }), navigator.requestMIDIAccess !== browsers];
    const access = await navigator.requestMIDIAccess();
    window.changes = [];
    access.addEventListener("statechange", (event) => window.changes.push(
      [event instanceof Event, event.port.id, event.port.state, event.port.connection]));
    return [...kept, ...replaced, access === await requestMIDIAccess()];
  }, program.port);
  assert.deepEqual(installs, [false, true, true, true, true]);

  const id = `o${bus.device}`;
  const from = bus.heard.length;
  const connected = await sendAll(page, id);
  assert.deepEqual(connected.malformed, MALFORMED.map(([what]) => [what, "TypeError TypeError"]));
  assert.equal(connected.sysex, "DOMException InvalidAccessError");
  assert.equal(connected.badTime, "TypeError TypeError");
  assert.deepEqual([connected.realTime, connected.twoNotes], ["sent", "sent"]);
  await bus.waitForMessage(isRelease(0x3d), "the two notes sent in one", from);
  await sleep(500);
  // Nothing refused went out.
  assert.deepEqual(bus.heard.slice(from).filter((m) => m[0] === 0xf0 || m.includes(0x3c)), []);
  assert.deepEqual(program.logLines(), [], "the program logged errors");
  assert.deepEqual(page.problems, []);

  // The program goes: its ports are disconnected, and told so; send() checks as before, then
  // refuses to send to a port that is gone.
  await program.stop();
  await page.waitForFunction((output) => window.changes.some(([, id, state]) => id === output &&
                                                                            state === "disconnected"),
                             { timeout: TIMEOUT_MS }, id);
  assert.deepEqual((await page.evaluate(() => window.changes))
                     .find(([, port, state]) => port === id && state === "disconnected"),
                   [true, id, "disconnected", "pending"]);
  const gone = await sendAll(page, id);
  assert.deepEqual(gone.malformed, connected.malformed);
  assert.equal(gone.sysex, "DOMException InvalidAccessError");
  assert.deepEqual([gone.realTime, gone.twoNotes, gone.state],
                   ["DOMException InvalidStateError", "DOMException InvalidStateError", "disconnected"]);
  await page.close();
});
