// Two tabs of the program's page: the newer one takes the program, the older one says so and
// leaves it there until the user takes it back; they never take it from each other by themselves.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { isNoteOn, launchBrowser, MidiBus, openTab, prerequisites, Program, sleep,
         TIMEOUT_MS } from "./support.mjs";

const tools = await prerequisites();
const bus = await MidiBus.start();
const browser = await launchBrowser(tools);
const program = await Program.start(bus);

after(async () => {
  await browser.close();
  await program.stop();
  bus.stop();
});

const state = (page) => page.$eval("#connection", (element) => element.dataset.state);
const waitForState = (page, expected) =>
  page.waitForSelector(`#connection[data-state="${expected}"]`, { timeout: TIMEOUT_MS });

async function openPage() {
  const page = await openTab(browser);
  await page.goto(`${program.origin}/`);
  return page;
}

test("the second tab takes the program, the first says so and does not take it back by itself", async () => {
  const first = await openPage();
  await waitForState(first, "connected");
  const second = await openPage();
  await waitForState(second, "connected");
  await waitForState(first, "in-use");
  assert.match(await first.$eval("#notice-text", (e) => e.textContent), /in use in another window/);
  assert.equal(await first.$eval("#controls", (controls) => controls.disabled), true);

  // Several reconnection periods later nothing has moved.
  await sleep(6000);
  assert.equal(await state(first), "in-use");
  assert.equal(await state(second), "connected");

  // The second tab is the one the program listens to.
  // A tab in the background gets no clicks: each is brought to the front first.
  let from = bus.heard.length;
  await second.bringToFront();
  await second.click('#piano [data-note="62"]', { delay: 100 });
  await bus.waitForMessage(isNoteOn(62), "the second tab's note", from);

  // Taking it back: the roles swap.
  await first.bringToFront();
  await first.click("#take-back");
  await waitForState(first, "connected");
  await waitForState(second, "in-use");
  from = bus.heard.length;
  await first.click('#piano [data-note="64"]', { delay: 100 });
  await bus.waitForMessage(isNoteOn(64), "the first tab's note", from);
  await sleep(3000);
  assert.equal(await state(second), "in-use");
  assert.equal(await state(first), "connected");

  const folder = process.env.TREMOLYNX_SCREENSHOTS;
  if (folder) {
    fs.mkdirSync(folder, { recursive: true });
    await second.bringToFront();
    await second.screenshot({ path: path.join(folder, "page-in-use.png"),
                              clip: { x: 0, y: 0, width: 1100, height: 420 } });
  }
  assert.deepEqual([...first.problems, ...second.problems], []);
});
