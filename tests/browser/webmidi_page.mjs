// WEBMIDI.js (unchanged) in a tab, on the library's Web MIDI, as the Web MIDI browser tests drive
// it: enabling it, and following devices plugged in while it runs.
/* global WebMidi -- WEBMIDI.js, in the page that the page functions below run in */
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { TIMEOUT_MS } from "./support.mjs";

// WEBMIDI.js's browser build, as a site would include it with a script element (beside the
// module build, which is all the package exports).
const WEBMIDI_JS = path.join(path.dirname(fileURLToPath(import.meta.resolve("webmidi"))), "..", "iife",
                             "webmidi.iife.js");

// How the bus and the program name the bus's ports.
export const LISTENER = "listener:in";
export const PLAYER = "player:out";

/**
 * WEBMIDI.js in `page` on the library's Web MIDI (install({ replace: true }) as the browser has
 * an API of its own), enabled; the lists it shows. Every note-on WEBMIDI.js hears on the bus's
 * player port is kept in window.heardNotes.
 */
export async function enableWebMidi(page, program, { sysex = false } = {}) {
  await page.addScriptTag({ path: WEBMIDI_JS });
  return page.evaluate(async (port, sysex, player) => {
    const { install } = await import(`http://127.0.0.1:${port}/tremolynx.js`);
    window.installed = install({ replace: true });
    try {
      await WebMidi.enable({ sysex });
    } catch (error) {
      return { error: `${error.name}: ${error.message}` };
    }
    window.heardNotes = [];
    WebMidi.getInputByName(player)?.addListener("noteon", (event) =>
      window.heardNotes.push([event.note.number, event.rawValue, event.timestamp, performance.now()]));
    const list = (ports) => ports.map(({ id, name, type, state, connection }) =>
      ({ id, name, type, state, connection }));
    return { installed: window.installed, sysexEnabled: WebMidi.sysexEnabled,
             outputs: list(WebMidi.outputs), inputs: list(WebMidi.inputs) };
  }, program.port, sysex, PLAYER);
}

/**
 * A device plugged in while the tabs run reaches WEBMIDI.js in each of them as "connected", and,
 * pulled out, as "disconnected", as the JACK server tells the program of its ports; how soon it
 * reached each tab is printed, measured when WEBMIDI.js told the tab.
 * @param {import("./support.mjs").MidiBus} bus
 * @param {Array<[string, any]>} tabs each tab's name for the figures, and its page
 */
export async function followDevicesPluggedIn(bus, tabs) {
  for (const [, page] of tabs) {
    await page.evaluate(() => {
      window.deviceEvents = new Map();
      for (const type of ["connected", "disconnected"])
        WebMidi.addListener(type, (e) =>
          window.deviceEvents.set(`${e.type} ${e.port.type} ${e.port.name}`, Date.now()));
    });
  }
  const follow = async (change, event) => {
    const started = Date.now();
    change();
    for (const [name, page] of tabs) {
      // Polled rather than per frame: a tab in the background may draw no frames.
      await page.waitForFunction((e) => window.deviceEvents.has(e), { timeout: TIMEOUT_MS, polling: 50 },
                                 event);
      const at = await page.evaluate((e) => window.deviceEvents.get(e), event);
      console.log(`${event} reached ${name} after ${at - started} ms`);
    }
  };
  await follow(() => bus.plug("Keys"), "connected output Keys:in");
  for (const [name, page] of tabs)
    assert.ok(await page.evaluate(() => WebMidi.getOutputByName("Keys:in") !== undefined), name);
  await follow(() => bus.unplug("Keys"), "disconnected output Keys:in");
}
