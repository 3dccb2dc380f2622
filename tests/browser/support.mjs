// What the browser tests share: the MIDI bus, the program in a home of its own, a web site on
// loopback that embeds the program's page, and Debian's chromium driven by puppeteer-core.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

// CTest's code for a test that could not run here.
const SKIP = 77;

/** Generous bounds: they only end a test that is failing anyway. */
export const TIMEOUT_MS = 20000;

/**
 * Ends the process with CTest's skip code when chromium is missing; anything else missing is a
 * failure, as scripts/setup installs it.
 * @returns {Promise<{puppeteer: any, chromium: string}>}
 */
export async function prerequisites() {
  const chromium = process.env.CHROMIUM ?? "/usr/bin/chromium";
  if (!fs.existsSync(chromium)) {
    console.log(`SKIP: no chromium at ${chromium} (scripts/setup installs Debian's chromium)`);
    process.exit(SKIP);
  }
  for (const name of ["TREMOLYNX_EXECUTABLE", "TREMOLYNX_MIDI_BUS"])
    if (!process.env[name]) throw new Error(`${name} is not set (the tests run under CTest)`);
  let puppeteer;
  try {
    puppeteer = (await import("puppeteer-core")).default;
  } catch (error) {
    throw new Error(`puppeteer-core is missing: run "npm ci" in the source folder (${error.message})`);
  }
  return { puppeteer, chromium };
}

/**
 * Polls `probe` until it returns a truthy value, which it returns.
 * @template T
 * @param {() => T | Promise<T>} probe
 * @param {string} what said when it never holds
 * @param {number} [timeoutMs]
 * @returns {Promise<T>}
 */
export async function waitFor(probe, what, timeoutMs = TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(20);
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

/** The JACK bus of tests/browser/midi_bus.cpp: what the program plays, and a player into it. */
export class MidiBus {
  /** @type {number[][]} every message heard, in order */
  heard = [];
  /** @type {number[]} when each was heard, in this process's performance.now() time */
  heardAt = [];

  static async start() {
    const bus = new MidiBus();
    bus.child = spawn(process.env.TREMOLYNX_MIDI_BUS, [], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = readline.createInterface({ input: bus.child.stdout });
    const first = await new Promise((resolve, reject) => {
      lines.once("line", resolve);
      bus.child.once("exit", () => reject(new Error("the MIDI bus ended before it was ready")));
    });
    const [word, ...rest] = first.split(" ");
    if (word === "unavailable") {
      console.log(`SKIP: ${rest.join(" ")}`);
      bus.stop();
      process.exit(SKIP);
    }
    [bus.server, bus.device] = [rest[0], Number(rest[1])];
    lines.on("line", (line) => {
      const [kind, ...bytes] = line.split(" ");
      if (kind !== "heard") return;
      // The bus reports within a few milliseconds of the listener's arrival.
      bus.heardAt.push(performance.now());
      bus.heard.push(bytes.map((b) => parseInt(b, 16)));
    });
    return bus;
  }

  /** Adds a device as a user plugs one in: the program sees an output device `<name>:in`. */
  plug(name) {
    this.child.stdin.write(`plug ${name}\n`);
  }

  unplug(name) {
    this.child.stdin.write(`unplug ${name}\n`);
  }

  /** @param {number[]} bytes */
  play(bytes) {
    this.child.stdin.write(`play ${bytes.map((b) => b.toString(16)).join(" ")}\n`);
  }

  /**
   * Waits for the first message heard from index `from` on that `match` accepts.
   * @param {(message: number[]) => boolean} match
   * @param {string} what
   * @param {number} [from]
   */
  async waitForMessage(match, what, from = 0) {
    return waitFor(() => this.heard.slice(from).find(match), what);
  }

  stop() {
    this.child.stdin.end();
  }
}

/** A note-on with a velocity above 0 for `note`. */
export const isNoteOn = (note) => (m) => m.length === 3 && (m[0] & 0xf0) === 0x90 && m[1] === note && m[2] > 0;
/** A release of `note`: a note-off, or a note-on at velocity 0. */
export const isRelease = (note) => (m) =>
  m.length === 3 && m[1] === note && ((m[0] & 0xf0) === 0x80 || ((m[0] & 0xf0) === 0x90 && m[2] === 0));

/**
 * The real program in a home of its own: its executable, movie and library copied into a
 * folder, its output on the bus's listener, and `allowedOrigins` already allowed in its
 * config.xml (`sysexOrigins` also with system exclusive).
 */
export class Program {
  static async start(bus, { allowedOrigins = [], sysexOrigins = [] } = {}) {
    const program = new Program();
    program.home = fs.mkdtempSync(path.join(os.tmpdir(), "tremolynx-browser-"));
    const folder = path.join(program.home, "app");
    fs.mkdirSync(folder);
    const built = path.dirname(process.env.TREMOLYNX_EXECUTABLE);
    program.executable = path.join(folder, "tremolynx");
    fs.copyFileSync(process.env.TREMOLYNX_EXECUTABLE, program.executable);
    fs.chmodSync(program.executable, 0o755);
    for (const file of ["flash.swf", "tremolynx.js"])
      if (fs.existsSync(path.join(built, file)))
        fs.copyFileSync(path.join(built, file), path.join(folder, file));
    program.log = path.join(folder, "tremolynx.log");

    const config = path.join(program.home, "config");
    fs.mkdirSync(path.join(config, "Tremolynx"), { recursive: true });
    const origins = allowedOrigins.map((origin) => `<Origin>${origin}</Origin>`).join("");
    const sysex = sysexOrigins.length === 0 ? "" : `<SysexOrigins>${
      sysexOrigins.map((origin) => `<Origin>${origin}</Origin>`).join("")}</SysexOrigins>`;
    fs.writeFileSync(path.join(config, "Tremolynx", "config.xml"),
      `<?xml version="1.0"?><Configuration><Form1>` +
      `<MidiOutputPort1.PortId>${bus.device}</MidiOutputPort1.PortId>` +
      `<TrackOutputs1.DefaultOutputPort>${bus.device}</TrackOutputs1.DefaultOutputPort>` +
      `</Form1><AllowedOrigins>${origins}</AllowedOrigins>${sysex}</Configuration>`);

    program.port = await freePort();
    program.origin = `http://127.0.0.1:${program.port}`;
    const env = { ...process.env, HOME: program.home, XDG_CONFIG_HOME: config,
                  QT_QPA_PLATFORM: "offscreen", TREMOLYNX_BRIDGE_PORT: String(program.port),
                  JACK_DEFAULT_SERVER: bus.server, JACK_NO_START_SERVER: "1" };
    delete env.XDG_STATE_HOME;
    program.child = spawn(program.executable, [], { env, stdio: ["ignore", "inherit", "inherit"] });
    program.exited = once(program.child, "exit");
    await waitFor(() => new Promise((resolve) => {
      const socket = net.connect(program.port, "127.0.0.1", () => { socket.end(); resolve(true); });
      socket.on("error", () => resolve(false));
    }), "the program to listen on its port");
    return program;
  }

  /** The error log's lines (none when it has no log). */
  logLines() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, "utf8").split("\n").filter(Boolean) : [];
  }

  /**
   * Ends the program as a service manager does: SIGTERM, which it answers by quitting with its
   * devices closed, and SIGKILL only if it has not ended within ten seconds. A killed program's
   * JACK clients hold the bus's server up until it notices that they are gone.
   */
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGTERM");
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 10000);
      await this.exited;
      clearTimeout(timer);
    }
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

/**
 * A web site on loopback, reachable under two origins (127.0.0.1 and localhost, the same
 * server) that the program tells apart.
 */
export class Site {
  /** @type {Map<string, {type: string, body: string | Buffer}>} */
  routes = new Map();
  /** @type {string[]} paths requested */
  requests = [];

  static async start() {
    const site = new Site();
    site.server = http.createServer((request, response) => {
      const url = new URL(request.url, "http://site");
      site.requests.push(url.pathname);
      const route = site.routes.get(url.pathname);
      if (!route) {
        response.writeHead(404, { "Content-Type": "text/plain" }).end("Not Found\n");
        return;
      }
      response.writeHead(200, { "Content-Type": route.type, ...route.headers }).end(route.body);
    });
    site.server.listen(0, "127.0.0.1");
    await once(site.server, "listening");
    site.port = site.server.address().port;
    return site;
  }

  /** @param {"127.0.0.1" | "localhost"} host */
  origin(host = "127.0.0.1") {
    return `http://${host}:${this.port}`;
  }

  serve(pathname, type, body, headers = {}) {
    this.routes.set(pathname, { type, body, headers });
  }

  stop() {
    this.server.closeAllConnections();
    this.server.close();
  }
}

/**
 * Debian's chromium, headless; as root it needs --no-sandbox. `oneProcessPerTab` keeps a tab's
 * frames in one renderer, so that the tab's own DevTools session also sees the WebSocket frames
 * of the program's page embedded in it (see recordSocketFrames). The sites in `publicSites` are
 * taken for sites on the internet, which need the browser's permission to reach loopback.
 */
export async function launchBrowser({ puppeteer, chromium },
                                    { oneProcessPerTab = false, publicSites = [] } = {}) {
  const args = ["--no-sandbox", "--disable-gpu", "--mute-audio", "--no-first-run"];
  if (oneProcessPerTab)
    args.push("--disable-site-isolation-trials", "--disable-features=IsolateOrigins,site-per-process");
  if (publicSites.length > 0)
    args.push(`--ip-address-space-overrides=${publicSites.map((site) => `127.0.0.1:${site.port}=public`).join(",")}`);
  return puppeteer.launch({ executablePath: chromium, headless: true, args });
}

/**
 * Records the WebSocket frames that the tab's pages send and receive, parsed as JSON (null for
 * any other text).
 * @returns {Promise<{sent: any[], received: any[]}>}
 */
export async function recordSocketFrames(page) {
  const frames = { sent: [], received: [] };
  const parse = (text) => { try { return JSON.parse(text); } catch { return null; } };
  const session = await page.createCDPSession();
  session.on("Network.webSocketFrameSent", (e) => frames.sent.push(parse(e.response.payloadData)));
  session.on("Network.webSocketFrameReceived",
             (e) => frames.received.push(parse(e.response.payloadData)));
  await session.send("Network.enable");
  return frames;
}

/**
 * A new tab that collects what went wrong in it: script errors, failed requests and answers
 * of 400 and above (a missing favicon among them).
 */
export async function openTab(browser) {
  const page = await browser.newPage();
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(`script error: ${error.message}`));
  page.on("requestfailed", (request) => {
    // A frame or socket torn down on purpose is not a problem of the page.
    if (request.failure()?.errorText === "net::ERR_ABORTED") return;
    page.problems.push(`request failed: ${request.url()} ${request.failure()?.errorText}`);
  });
  page.on("response", (response) => {
    if (response.status() >= 400) page.problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  await page.setViewport({ width: 1100, height: 900 });
  return page;
}

/**
 * A standard MIDI file of one track: `notes` quarter notes at 120 beats per minute (PPQN 96),
 * each sounding for half its beat.
 * @param {number[]} notes
 */
export function midiFile(notes) {
  const track = [];
  const delta = (ticks) => (ticks > 127 ? [0x80 | (ticks >> 7), ticks & 0x7f] : [ticks]);
  notes.forEach((note, i) => {
    track.push(...delta(i === 0 ? 0 : 48), 0x90, note, 100, ...delta(48), 0x80, note, 0);
  });
  track.push(0, 0xff, 0x2f, 0);
  const length = [24, 16, 8, 0].map((shift) => (track.length >> shift) & 0xff);
  return Buffer.from([
    ...Buffer.from("MThd"), 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
    ...Buffer.from("MTrk"), ...length, ...track,
  ]);
}
