// The program's own page, opened in a browser as a person opens it: it plays on the program's
// MIDI output (checked on a JACK bus), follows a file's playback, shows what comes in, records,
// and tells when the program has gone.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { isNoteOn, isRelease, launchBrowser, midiFile, MidiBus, openTab, prerequisites, Program,
         Site, TIMEOUT_MS } from "./support.mjs";

const tools = await prerequisites();
const bus = await MidiBus.start();
const site = await Site.start();
const browser = await launchBrowser(tools);
let program;
let page;

const text = (selector) => page.$eval(selector, (element) => element.textContent.trim());
const waitForText = (selector, expected) =>
  page.waitForFunction((s, e) => document.querySelector(s)?.textContent.trim() === e,
                       { timeout: TIMEOUT_MS }, selector, expected);

// When asked (TREMOLYNX_SCREENSHOTS names a folder), the pictures of the README.
async function screenshot(name) {
  const folder = process.env.TREMOLYNX_SCREENSHOTS;
  if (!folder) return;
  fs.mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, name), fullPage: true });
}

before(async () => {
  program = await Program.start(bus);
  page = await openTab(browser);
  await page.goto(`${program.origin}/`);
  await page.waitForSelector('#connection[data-state="connected"]', { timeout: TIMEOUT_MS });
});

after(async () => {
  await browser.close();
  await program?.stop();
  site.stop();
  bus.stop();
});

test("the page shows the program's version and plays a key of its keyboard", async () => {
  await waitForText("#version", "version 9");
  const from = bus.heard.length;
  await page.click('#piano [data-note="60"]', { delay: 150 });
  const on = await bus.waitForMessage(isNoteOn(60), "the note-on of middle C", from);
  assert.deepEqual(on, [0x90, 60, 100]);
  await bus.waitForMessage(isRelease(60), "the release of middle C", from);

  // Another channel and a timed note: the program ends it by itself.
  await page.select("#channel", "9");
  await page.click("#timed-note", { count: 3 });
  await page.type("#timed-note", "38");
  await waitForText("#timed-note-name", "D2");
  await page.click("#play-timed");
  const timed = await bus.waitForMessage((m) => m[0] === 0x99 && m[1] === 38, "the timed note", from);
  assert.deepEqual(timed, [0x99, 38, 100]);
  await bus.waitForMessage((m) => isRelease(38)(m) && (m[0] & 0x0f) === 9, "its end", from);
  await page.select("#channel", "0");
});

test("a file from the web plays with its progress, and its end is told in words", async () => {
  const notes = [62, 64, 65, 67, 69, 71, 72, 74];
  site.serve("/song.mid", "audio/midi", midiFile(notes));
  const from = bus.heard.length;
  await page.type("#address", `${site.origin()}/song.mid`);
  await page.click("#load-play");
  await waitForText("#file-status", "Playing");

  // Half-way: the bar has moved and the times are known.
  await page.waitForFunction(() => {
    const seek = document.querySelector("#seek");
    return Number(seek.max) === 720 && Number(seek.value) >= 300 &&
           /^\d+:\d\d$/.test(document.querySelector("#file-duration").textContent);
  }, { timeout: TIMEOUT_MS });
  await screenshot("page.png");

  await waitForText("#file-status", "Finished");
  const heardNotes = bus.heard.slice(from).filter((m) => (m[0] & 0xf0) === 0x90 && m[2] > 0)
    .map((m) => m[1]);
  assert.deepEqual(heardNotes, notes);
  // The file lasts about 3.75 s at 120 beats per minute. The estimate may be off on a busy
  // machine, but not as far as ticks taken for milliseconds (0:01) or for seconds (12:00).
  const [minutes, seconds] = (await text("#file-duration")).split(":").map(Number);
  const shownSeconds = minutes * 60 + seconds;
  assert.ok(shownSeconds >= 2 && shownSeconds <= 7, `duration shown ${minutes}:${seconds}`);
  assert.deepEqual(site.requests.filter((p) => p === "/song.mid"), ["/song.mid"]);
});

test("what is played into an input is shown and recorded, and the recording plays back", async () => {
  await page.click('input[name="input-mode"][value="1"]');
  await page.click("#record");
  await page.waitForFunction(() => /^Recording \d+:\d\d$/.test(document.querySelector("#record-status").textContent),
                             { timeout: TIMEOUT_MS });
  await new Promise((resolve) => setTimeout(resolve, 300));
  bus.play([0x90, 64, 90]);
  await page.waitForFunction(
    () => document.querySelector("#input-log li")?.textContent.endsWith("Note E4 on, velocity 90, channel 1"),
    { timeout: TIMEOUT_MS });
  bus.play([0x80, 64, 0]);
  await page.waitForFunction(() => document.querySelectorAll("#input-log li").length === 2,
                             { timeout: TIMEOUT_MS });
  await page.click("#stop-record");
  await waitForText("#record-status", "Recorded");
  assert.match(await text("#sequence-summary"), /^2 items, the last at \d+\.\d s$/);
  const recorded = await page.$eval("#sequence", (area) => area.value);
  assert.match(recorded, /^0[0-9A-F]{8}0040[0-9A-F]{10}1[0-9A-F]{8}0040[0-9A-F]{10}$/);

  const from = bus.heard.length;
  await page.click("#play-sequence");
  await bus.waitForMessage(isNoteOn(64), "the recorded note played back", from);
  await waitForText("#sequence-status", "Ended");
  await screenshot("page-input.png");
  assert.deepEqual(page.problems, []);
});

test("without the program the page says so and its controls are disabled", async () => {
  assert.deepEqual(program.logLines(), [], "the program logged errors");
  await program.stop();
  program = null;
  await page.waitForSelector('#connection[data-state="offline"]', { timeout: TIMEOUT_MS });
  assert.equal(await page.$eval("#controls", (controls) => controls.disabled), true);
  assert.match(await text("#notice-text"), /not running/);
  assert.equal(await page.$eval("#take-back", (button) => button.hidden), true);
});
