// Web MIDI in two tabs at once: WEBMIDI.js on the program's own page and on a granted site, each a
// Web MIDI session of its own beside the page that has the program. Both list the devices, hear
// the input and play; a device plugged in reaches both; a movie opened later takes the program
// from the first tab's player but neither session; and a tab that closes takes its sounding notes
// with it, and only its own.
/* global WebMidi -- WEBMIDI.js, in the page that the page functions below run in */
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { isNoteOn, isRelease, launchBrowser, MidiBus, openTab, prerequisites, Program, Site, sleep,
         TIMEOUT_MS } from "./support.mjs";
import { enableWebMidi, followDevicesPluggedIn, LISTENER, PLAYER } from "./webmidi_page.mjs";

const tools = await prerequisites();
const bus = await MidiBus.start();
const site = await Site.start();
const browser = await launchBrowser(tools);
site.serve("/app.html", "text/html; charset=utf-8",
           '<!DOCTYPE html><title>A site</title><link rel="icon" href="data:,"><p>A site');

let program;
/** @type {Map<string, any>} the Web MIDI tabs still open, by the name the figures give them */
const tabs = new Map();
const opened = [];

before(async () => {
  program = await Program.start(bus, { allowedOrigins: [site.origin()] });
  const own = await openTab(browser);
  await own.goto(`${program.origin}/`);
  await waitForState(own, "connected");
  const sitePage = await openTab(browser);
  await sitePage.goto(`${site.origin()}/app.html`);
  tabs.set("the program's page", own).set("the site", sitePage);
  opened.push(own, sitePage);
});

after(async () => {
  await browser.close();
  await program?.stop();
  site.stop();
  bus.stop();
});

const waitForState = (page, state) =>
  page.waitForSelector(`#connection[data-state="${state}"]`, { timeout: TIMEOUT_MS });
// Polled rather than per frame: a tab in the background may draw no frames.
const until = (page, probe, ...args) => page.waitForFunction(probe, { timeout: TIMEOUT_MS, polling: 50 },
                                                             ...args);

// A fresh key for each check, so that what one check heard never answers another.
let nextKey = 40;

/** Each tab plays a note of its own, which reaches the bus; a note played in reaches every tab. */
async function checkEachPlaysAndHears(pages) {
  for (const [name, page] of pages) {
    const key = nextKey++;
    const from = bus.heard.length;
    await page.evaluate((output, note) =>
      WebMidi.getOutputByName(output).channels[1].playNote(note, { duration: 100, rawAttack: 90 }),
    LISTENER, key);
    assert.deepEqual(await bus.waitForMessage(isNoteOn(key), `the note of ${name}`, from), [0x90, key, 90]);
    await bus.waitForMessage(isRelease(key), `the end of the note of ${name}`, from);
  }
  const key = nextKey++;
  bus.play([0x90, key, 80]);
  for (const [, page] of pages)
    await until(page, (note) => window.heardNotes.some(([heard, velocity]) => heard === note && velocity === 80),
                key);
  bus.play([0x80, key, 0]);
}

test("both tabs list the devices, hear one note played in and play, the player unmoved", async () => {
  for (const [name, page] of tabs) {
    const enabled = await enableWebMidi(page, program);
    assert.equal(enabled.error, undefined, name);
    assert.equal(enabled.outputs[0]?.id, "o0", JSON.stringify(enabled.outputs));
    assert.ok(enabled.outputs.some((output) => output.name === LISTENER && output.state === "connected"),
              `${name}: ${JSON.stringify(enabled.outputs)}`);
    assert.deepEqual(enabled.inputs.filter((input) => input.name === PLAYER).map((input) => input.connection),
                     ["open"], `${name}: ${JSON.stringify(enabled.inputs)}`);
  }
  // Neither session took the program from the player of the first tab.
  assert.equal(await tabs.get("the program's page").$eval("#connection", (e) => e.dataset.state),
               "connected");
  await checkEachPlaysAndHears(tabs);
});

test("a device plugged in reaches both sessions", async () => {
  await followDevicesPluggedIn(bus, [...tabs]);
});

test("a movie opened in a third tab takes the player's program, and neither session", async () => {
  for (const [, page] of tabs) {
    await page.evaluate(() => {
      window.changes = [];
      WebMidi.interface.addEventListener("statechange", (event) =>
        window.changes.push(`${event.port.id} ${event.port.state}`));
    });
  }
  const movie = await openTab(browser);
  opened.push(movie);
  await movie.goto(`${program.origin}/`);
  await waitForState(movie, "connected");
  await waitForState(tabs.get("the program's page"), "in-use");
  // Longer than the page waits before it connects again, had anything been closed.
  await sleep(3000);
  await checkEachPlaysAndHears(tabs);
  for (const [name, page] of tabs)
    assert.deepEqual(await page.evaluate(() => window.changes), [], name);
  assert.equal(await movie.$eval("#connection", (e) => e.dataset.state), "connected");
});

test("a tab that closes releases the note it left sounding, and not the other tab's", async () => {
  const held = new Map([["the program's page", nextKey++], ["the site", nextKey++]]);
  const from = bus.heard.length;
  for (const [name, page] of tabs) {
    await page.evaluate((output, note) =>
      WebMidi.getOutputByName(output).channels[1].sendNoteOn(note, { rawAttack: 100 }), LISTENER, held.get(name));
    await bus.waitForMessage(isNoteOn(held.get(name)), `the note ${name} holds`, from);
  }

  const closing = async (name) => {
    const at = bus.heard.length;
    const page = tabs.get(name);
    tabs.delete(name);
    await page.close();
    await bus.waitForMessage(isRelease(held.get(name)), `the release of the note ${name} held`, at);
    return at;
  };
  const siteClosed = await closing("the site");
  // Time for a wrong release to come too.
  await sleep(1500);
  const own = held.get("the program's page");
  assert.deepEqual(bus.heard.slice(siteClosed).filter(isRelease(own)), [], "the other tab's note was released");
  await checkEachPlaysAndHears(tabs);
  await closing("the program's page");

  for (const page of opened) assert.deepEqual(page.problems, [], page.url());
  assert.deepEqual(program.logLines(), [], "the program logged errors");
});
