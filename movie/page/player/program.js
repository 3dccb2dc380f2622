// The program's own windows (the about box, the configuration, the debug window), a message for
// it to show, and quitting it.
import { COMMANDS } from "../../protocol.js";
import { $ } from "./elements.js";

/** @param {(command: string, args?: string) => boolean} send */
export function startProgramControls(send) {
  $("about").addEventListener("click", () => send(COMMANDS.ABOUT));
  $("config").addEventListener("click", () => send(COMMANDS.CONFIG));
  $("debug").addEventListener("click", () => send(COMMANDS.SHOW_DEBUG));
  $("alert").addEventListener("click", () => {
    const text = $("alert-text").value.trim();
    if (text) send(COMMANDS.ALERT, text);
  });
  $("quit").addEventListener("click", () => send(COMMANDS.QUIT));
  return {};
}
