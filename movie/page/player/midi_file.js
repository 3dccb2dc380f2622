// The MIDI file: loaded from a web address or a path on this computer, played, paused, stopped and
// sought, with its position and length. The program reports positions in ticks of the file; the
// page turns them into times with the playing speed it measures between reports, so the times
// are estimates.
import { COMMANDS, DOMAINS, LOAD_RESULTS, PLAYBACK_STATUS, VARIABLES } from "../../protocol.js";
import { $ } from "./elements.js";
import { clock } from "./format.js";

// The file's speed in ticks per millisecond, measured between reports that lie at least this far
// apart and smoothed with these weights.
const MIN_SPEED_SAMPLE_MS = 100;
const SPEED_WEIGHTS = Object.freeze({ kept: 0.7, measured: 0.3 });

const LOAD_RESULT_TEXTS = {
  [LOAD_RESULTS.LOADED]: "",
  [LOAD_RESULTS.DOWNLOAD_FAILED]: "Download failed",
  [LOAD_RESULTS.REFUSED]: "Address refused",
};

/**
 * The playing speed after the report `to`, when `from` was the one before (null: none); 0 while
 * unknown.
 * @param {number} ticksPerMs the speed so far
 * @param {{at: number, position: number} | null} from
 * @param {{at: number, position: number}} to
 */
export function measuredSpeed(ticksPerMs, from, to) {
  if (!from || to.position <= from.position || to.at - from.at < MIN_SPEED_SAMPLE_MS)
    return ticksPerMs;
  const rate = (to.position - from.position) / (to.at - from.at);
  return ticksPerMs > 0 ? SPEED_WEIGHTS.kept * ticksPerMs + SPEED_WEIGHTS.measured * rate : rate;
}

/** @param {(command: string, args?: string) => boolean} send */
export function startMidiFile(send) {
  const file = { loaded: false, duration: 0, position: 0, playing: false, ticksPerMs: 0,
                 sample: null, intent: "", seeking: false };
  const seek = $("seek");
  const setFileStatus = (text) => { $("file-status").textContent = text; };
  const asTime = (ticks) =>
    (ticks === 0 ? "0:00" : file.ticksPerMs > 0 ? clock(ticks / file.ticksPerMs) : "–:––");
  const renderFile = () => {
    seek.max = String(file.duration);
    if (!file.seeking) seek.value = String(Math.min(file.position, file.duration));
    const percent = file.duration > 0 ? (100 * Math.min(file.position, file.duration)) / file.duration : 0;
    seek.style.background = `linear-gradient(to right, var(--brand) ${percent}%, transparent ${percent}%)`;
    $("file-position").textContent = asTime(file.position);
    $("file-duration").textContent = asTime(file.duration);
    seek.setAttribute("aria-valuetext", file.loaded
      ? `${asTime(file.position)} of ${asTime(file.duration)} (${Math.round(percent)} %)` : "no file");
    seek.title = `${file.position} of ${file.duration} ticks`;
  };
  const measureSpeed = () => {
    const last = file.sample;
    file.sample = file.playing ? { at: performance.now(), position: file.position } : null;
    if (file.sample) file.ticksPerMs = measuredSpeed(file.ticksPerMs, last, file.sample);
  };
  const load = (play) => {
    const address = $("address").value.trim();
    if (!address) { $("address").focus(); return; }
    // A web address may come from any host; a path on this computer needs the domain that lets
    // the program read any file.
    send(COMMANDS.SET_DOMAIN,
         /^https?:\/\//i.test(address) ? DOMAINS.ANY_WEB_HOST : DOMAINS.ANY_ADDRESS);
    file.intent = play ? "play" : "load";
    setFileStatus("Loading…");
    send(play ? COMMANDS.LOAD_AND_PLAY_MIDI_FILE : COMMANDS.LOAD_MIDI_FILE, address);
  };
  $("load-play").addEventListener("click", () => load(true));
  $("load").addEventListener("click", () => load(false));
  $("address").addEventListener("keydown", (event) => { if (event.key === "Enter") load(true); });
  $("file-play").addEventListener("click", () => {
    file.intent = "play";
    send(COMMANDS.PLAY_MIDI_FILE);
  });
  $("file-pause").addEventListener("click", () => {
    file.intent = "pause";
    send(COMMANDS.PAUSE_MIDI_FILE);
    if (file.loaded) setFileStatus("Paused");
  });
  $("file-stop").addEventListener("click", () => {
    file.intent = "stop";
    send(COMMANDS.STOP_MIDI_FILE);
    file.position = 0;
    file.sample = null;
    if (file.loaded) setFileStatus("Stopped");
    renderFile();
  });
  seek.addEventListener("input", () => { file.seeking = true; });
  seek.addEventListener("change", () => {
    file.seeking = false;
    file.position = Number(seek.value);
    file.sample = null;
    send(COMMANDS.SEEK_MIDI_FILE, String(file.position));
    renderFile();
  });
  $("set-base-url").addEventListener("click",
                                     () => send(COMMANDS.SET_BASE_URL, $("base-url").value.trim()));

  renderFile();
  return {
    variables: {
      [VARIABLES.LOADED]: (value) => {
        if (value !== LOAD_RESULTS.LOADED) {
          // A failed download has unloaded the previous file; a refused address changed nothing.
          if (value === LOAD_RESULTS.DOWNLOAD_FAILED) {
            file.loaded = false; file.duration = 0; file.position = 0;
          }
          setFileStatus(LOAD_RESULT_TEXTS[value] ?? `Not loaded (${value})`);
          renderFile();
          return;
        }
        file.loaded = true;
        file.ticksPerMs = 0;
        file.sample = null;
        setFileStatus(file.playing ? "Playing" : "Loaded");
        renderFile();
      },
      [VARIABLES.POSITION]: (value) => { file.position = Number(value) || 0; },
      [VARIABLES.DURATION]: (value) => { file.duration = Number(value) || 0; },
      [VARIABLES.STATUS]: (value) => {
        const was = file.playing;
        file.playing = value === PLAYBACK_STATUS.PLAYING;
        if (!file.loaded) return;
        if (file.playing) setFileStatus("Playing");
        else if (was && file.intent === "play") {
          // The last report came before the end.
          file.position = file.duration;
          setFileStatus("Finished");
          renderFile();
        }
        else if (file.intent === "pause") setFileStatus("Paused");
        else setFileStatus("Stopped");
        if (!file.playing) file.sample = null;
      },
      [VARIABLES.SENDER]: () => { measureSpeed(); renderFile(); },
    },
  };
}
