// Web sites using the program through the client library, as a web developer writes them: the
// site's page imports /tremolynx.js from the program and connects, which embeds the program's page
// in a hidden frame. An allowed site plays and hears the program; a site that is not allowed gets
// nothing through while the user has not answered.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { freePort, isNoteOn, isRelease, launchBrowser, midiFile, MidiBus, openTab, prerequisites, Program,
         recordSocketFrames, Site, sleep, TIMEOUT_MS, waitFor } from "./support.mjs";

const tools = await prerequisites();
const bus = await MidiBus.start();
const site = await Site.start();
// A site the browser takes for one on the internet.
const publicSite = await Site.start();
const browser = await launchBrowser(tools, { oneProcessPerTab: true, publicSites: [publicSite] });

after(async () => {
  await browser.close();
  site.stop();
  publicSite.stop();
  bus.stop();
});

const SONG = [62, 64, 65];
for (const server of [site, publicSite])
  server.serve("/app.html", "text/html; charset=utf-8",
               '<!DOCTYPE html><title>A site</title><link rel="icon" href="data:,"><p>A site');
site.serve("/song.mid", "audio/midi", midiFile(SONG));

// The site's page with the library imported from the program, as `import { connect } from
// "http://127.0.0.1:17393/tremolynx.js"` would; `connect` starts at once and its outcome is kept
// in window.outcome. Everything the program's frame posts to the site is kept in
// window.fromFrame, and every "variable" event of the connection in window.variables.
// With `hidden`, every document of the tab says it is hidden until window.showTab() is called in
// it, as a tab in the background would.
async function openSite(host, program, { hidden = false } = {}) {
  const page = await openTab(browser);
  const sockets = await recordSocketFrames(page);
  if (hidden) {
    await page.evaluateOnNewDocument(() => {
      let state = "hidden";
      Object.defineProperty(document, "visibilityState", { get: () => state, configurable: true });
      window.showTab = () => {
        state = "visible";
        document.dispatchEvent(new Event("visibilitychange"));
      };
    });
  }
  await page.goto(`${site.origin(host)}/app.html`);
  await page.evaluate(async (port) => {
    window.fromFrame = [];
    window.variables = [];
    window.addEventListener("message", (event) => window.fromFrame.push(event.data));
    const { connect } = await import(`http://127.0.0.1:${port}/tremolynx.js`);
    window.outcome = connect({ port }).then((connection) => {
      window.tremolynx = connection;
      connection.addEventListener("variable", (event) =>
        window.variables.push([event.detail.name, event.detail.value]));
      return "connected";
    }, (error) => error.message);
  }, program.port);
  return { page, sockets };
}

test("an allowed site plays a note and a file of its own, records, and hears the program", async (t) => {
  const program = await Program.start(bus, { allowedOrigins: [site.origin()] });
  t.after(() => program.stop());
  const { page, sockets } = await openSite("127.0.0.1", program);
  assert.equal(await page.evaluate(() => window.outcome), "connected");
  await page.waitForFunction(() => window.tremolynx.version === "9");
  // Embedded, the page relays and shows none of its own controls, which a site could otherwise
  // show and have the user press.
  const relay = page.frames().find((frame) => frame.url() === `${program.origin}/`);
  assert.equal(await relay.$eval("#product", (product) => product.hidden), true);

  // A note of a given length, which the program times.
  let from = bus.heard.length;
  await page.evaluate(() => window.tremolynx.playNote(60, { velocity: 90, durationMs: 300 }));
  assert.deepEqual(await bus.waitForMessage(isNoteOn(60), "the site's note", from), [0x90, 60, 90]);
  await bus.waitForMessage(isRelease(60), "the end of the site's note", from);
  // Relayed with the site's origin, as the browser reported it.
  assert.ok(sockets.sent.some((frame) => frame?.fscommand === "note" &&
                                         frame.args === "0,60,90,300" &&
                                         frame.origin === site.origin()),
            JSON.stringify(sockets.sent));

  // A file from the site itself: the program took the site's host as its domain.
  from = bus.heard.length;
  const durationTicks = await page.evaluate(
    async (url) => (await window.tremolynx.loadMidiFile(url)).durationTicks, `${site.origin()}/song.mid`);
  assert.equal(durationTicks, SONG.length * 96 - 48);
  for (const note of SONG) await bus.waitForMessage(isNoteOn(note), `note ${note} of the file`, from);
  await page.waitForFunction(() => window.variables.some(([n, v]) => n === "status" && v === "0"),
                             { timeout: 20000 });
  const names = await page.evaluate(() => window.variables.map(([name]) => name));
  for (const name of ["loaded", "position", "duration", "status", "sender"])
    assert.ok(names.includes(name), `the site heard no "${name}"`);

  // Not from another host, even after the site tried to widen the domain itself. The program
  // answers "loaded" -2 at once and the library rejects because of it; with no answer the
  // library would reject only after its time-out, with a message of its own.
  const requested = site.requests.length;
  const answers = sockets.received.length;
  const elsewhere = `${site.origin("localhost")}/song.mid`;
  const refused = await page.evaluate(async (url, timeoutMs) => {
    window.tremolynx.send("setDomain", "");
    return window.tremolynx.loadMidiFile(url, { timeoutMs }).then(() => "loaded", (e) => e.message);
  }, elsewhere, TIMEOUT_MS);
  assert.equal(refused, `Tremolynx: cannot load ${elsewhere}: ` +
                        "the address was refused: files may only come from this site");
  const loaded = () => sockets.received.slice(answers).filter((frame) => frame?.variable === "loaded");
  await waitFor(() => loaded().length > 0, 'the program\'s "loaded" answer');
  assert.deepEqual(loaded(), [{ variable: "loaded", value: "-2" }]);
  assert.deepEqual(site.requests.slice(requested), []);

  // What is played into an input while recording comes back as a sequence text.
  await page.evaluate(() => window.tremolynx.startRecording());
  // The program runs commands in order: once a note played after the start is heard, it records.
  from = bus.heard.length;
  await page.evaluate(() => window.tremolynx.playNote(1, { velocity: 1, durationMs: 1 }));
  await bus.waitForMessage(isNoteOn(1), "a note played after the start of the recording", from);
  bus.play([0x90, 67, 80]);
  // Time for the note to cross the bus into the program, however busy the machine.
  await sleep(2000);
  const recorded = await page.evaluate(() => window.tremolynx.stopRecording());
  assert.match(recorded, /^0[0-9A-F]{8}00435000000000$/);
  assert.deepEqual(page.problems, []);

  // The user opens the program's own page: it takes the program, and the site hears so.
  await page.evaluate(() => {
    window.states = [];
    window.tremolynx.addEventListener("state", (event) => window.states.push(event.detail.state));
  });
  const own = await openTab(browser);
  await own.goto(`${program.origin}/`);
  await waitFor(async () => (await page.evaluate(() => window.tremolynx.state)) === "in-use",
                "the site's connection to be in use elsewhere");
  assert.deepEqual(await page.evaluate(() => window.states), ["in-use"]);
  await own.close();
  await page.close();
});

test("a site that is not allowed gets nothing relayed and no variable while the user is asked", async (t) => {
  const program = await Program.start(bus);
  t.after(() => program.stop());
  // Another origin of the same server: the program tells them apart.
  const { page, sockets } = await openSite("localhost", program);
  await waitFor(() => sockets.sent.some((frame) => frame?.fscommand === "requestAccess"),
                "the question");
  const requests = sockets.sent.filter((frame) => frame?.fscommand === "requestAccess");
  assert.deepEqual(requests.map((frame) => frame.args), [site.origin("localhost")]);
  // The program spoke to its page: there was something to hold back.
  await waitFor(() => sockets.received.some((frame) => frame?.variable === "version"),
                "the program's version");

  // The site pushes commands at the frame itself, as a hostile site would.
  const from = bus.heard.length;
  await page.evaluate(() => {
    const frame = document.querySelector("iframe");
    for (let i = 0; i < 5; ++i) frame.contentWindow.postMessage({ command: "noteOn", args: "0,61,100" }, "*");
  });
  await sleep(2000);
  assert.deepEqual(sockets.sent.filter((frame) => frame?.fscommand === "noteOn"), []);
  assert.deepEqual(bus.heard.slice(from).filter((m) => m[1] === 61), []);
  const fromFrame = await page.evaluate(() => window.fromFrame);
  assert.ok(fromFrame.length > 0 && fromFrame.every((data) => data?.access === "asking"),
            JSON.stringify(fromFrame));
  // Still waiting for the user.
  assert.equal(await page.evaluate(() => Promise.race([window.outcome, "waiting"])), "waiting");
  await page.close();
});

// A site's frame keeps apart from the user's own page until its site is granted: while the user
// has not answered, and after the site has gone, the page keeps the program and hears nothing.
test("a site never allowed leaves the user's own page connected", async (t) => {
  const program = await Program.start(bus);
  t.after(() => program.stop());
  const own = await openTab(browser);
  const ownSockets = await recordSocketFrames(own);
  await own.goto(`${program.origin}/`);
  await own.waitForSelector('#connection[data-state="connected"]', { timeout: TIMEOUT_MS });

  const { page, sockets } = await openSite("localhost", program);
  await waitFor(() => sockets.sent.some((frame) => frame?.fscommand === "requestAccess"),
                "the question");
  await sleep(3000);
  assert.equal(await own.$eval("#connection", (e) => e.dataset.state), "connected");
  assert.deepEqual(sockets.received.filter((frame) => frame?.variable !== "version"), []);
  await page.close();
  await sleep(2500);
  assert.equal(await own.$eval("#connection", (e) => e.dataset.state), "connected");
  assert.deepEqual(ownSockets.received.filter((frame) => frame?.variable !== "version"), []);
  assert.deepEqual(own.problems, []);
  await own.close();
});

// A site cannot have the program's question appear while the user looks at another tab.
test("the frame asks the program only while its tab is visible", async (t) => {
  const program = await Program.start(bus);
  t.after(() => program.stop());
  const { page, sockets } = await openSite("localhost", program, { hidden: true });
  await waitFor(async () => (await page.evaluate(() => window.fromFrame.length)) > 0,
                "the frame's first answer");
  await sleep(2000);
  assert.deepEqual(sockets.sent, []);
  const relay = page.frames().find((frame) => frame.url() === `${program.origin}/`);
  await relay.evaluate(() => window.showTab());
  await waitFor(() => sockets.sent.some((frame) => frame?.fscommand === "requestAccess"),
                "the question once the tab is shown");
  await page.close();
});

test("connect rejects with a clear reason when the program is not running", async () => {
  const page = await openTab(browser);
  await page.goto(`${site.origin()}/app.html`);
  // The library from a program that runs, the connection to a port where none listens.
  const program = await Program.start(bus);
  const nobody = await freePort();
  try {
    const outcome = await page.evaluate(async (port, unused) => {
      const { connect } = await import(`http://127.0.0.1:${port}/tremolynx.js`);
      return connect({ port: unused, timeoutMs: 1500 }).then(() => "connected", (e) => e.message);
    }, program.port, nobody);
    assert.match(outcome, new RegExp(`not running .*127\\.0\\.0\\.1:${nobody}`));
    assert.equal(await page.$$eval("iframe", (frames) => frames.length), 0, "the frame is left behind");
  } finally {
    await program.stop();
  }
  await page.close();
});

// The browser's own question comes first: a site on the internet may reach loopback only once the
// user has allowed it (Chromium's "loopback-network" permission); then the program's own.
test("a site on the internet reaches the program once the browser's local network access is allowed", async (t) => {
  const program = await Program.start(bus, { allowedOrigins: [publicSite.origin()] });
  t.after(() => program.stop());
  const page = await openTab(browser);
  const connect = async () => {
    await page.goto(`${publicSite.origin()}/app.html`);
    return page.evaluate(async (port) => {
      try {
        const { connect } = await import(`http://127.0.0.1:${port}/tremolynx.js`);
        window.tremolynx = await connect({ port });
        return "connected";
      } catch (error) {
        return error.message;
      }
    }, program.port);
  };
  // Headless, nobody answers the browser's question: it is denied.
  assert.match(await connect(), /Failed to fetch dynamically imported module/);

  const session = await page.createCDPSession();
  await session.send("Browser.setPermission", {
    origin: publicSite.origin(), permission: { name: "loopback-network" }, setting: "granted" });
  assert.equal(await connect(), "connected");
  const from = bus.heard.length;
  await page.evaluate(() => window.tremolynx.playNote(65, { durationMs: 200 }));
  await bus.waitForMessage(isNoteOn(65), "the note of the site on the internet", from);
  await page.close();
});
