// What the player shows of its connection: the state beside its name, a notice while the program
// is elsewhere or not running, and the program's version. The controls work only while connected.
import { VARIABLES } from "../../protocol.js";
import { $ } from "./elements.js";

const STATES = Object.freeze({
  "connecting": { text: "Connecting…" },
  "connected": { text: "Connected" },
  "in-use": {
    text: "In use elsewhere",
    notice: "Tremolynx is in use in another window. This page leaves it there until you take it back.",
  },
  "offline": {
    text: "Not running",
    notice: "Tremolynx is not running. Start it, and this page connects by itself.",
  },
});

/**
 * Shows the state, a key of STATES, that show() is given. A page the program left for a newer
 * one calls `takeBack` only when the user presses "Use it here".
 * @param {() => void} takeBack
 */
export function startConnectionState(takeBack) {
  const controls = $("controls");
  const connection = $("connection");
  const notice = $("notice");
  const show = (/** @type {keyof STATES} */ state) => {
    const { text, notice: noticeText = "" } = STATES[state];
    connection.dataset.state = state;
    connection.textContent = text;
    controls.disabled = state !== "connected";
    notice.hidden = !noticeText;
    $("notice-text").textContent = noticeText;
    $("take-back").hidden = state !== "in-use";
  };
  $("take-back").addEventListener("click", () => {
    show("connecting");
    takeBack();
  });
  return {
    show,
    variables: { [VARIABLES.VERSION]: (value) => { $("version").textContent = `version ${value}`; } },
  };
}
