// Embedded in another site's page (a hidden frame): the relay. Nothing of the parent reaches the
// program, and nothing of the program reaches the parent, before the program has granted the
// parent's origin. The origin is the browser's (MessageEvent.origin), never one the parent claims.
// The page's own controls are never shown here, so an embedding site cannot make the user press
// them. The program hears of the site only while this tab is visible: a site cannot make the
// program's question appear when the user is looking at something else.
import { ACCESS_ANSWERS, CLOSE_CODES, COMMANDS, SITE_ACCESS, SITE_CONNECTION, SITE_MESSAGE_KEYS,
         SOCKET_SITE, SOCKET_WEB_MIDI, SOCKET_WEB_MIDI_ON, SYSEX_REQUEST,
         VARIABLES } from "../protocol.js";
import { argsText, readAccessAnswer } from "../protocol_text.js";
import { link } from "./link.js";

// The origin of a sandboxed parent, which cannot be addressed: it only ever hears of the question
// and its denial, which tell it nothing.
const OPAQUE_ORIGIN = "null";

/** Runs `action` now if the tab is visible, or as soon as it becomes visible. */
function whenVisible(action) {
  if (document.visibilityState === "visible") {
    action();
    return;
  }
  const wait = () => {
    if (document.visibilityState !== "visible") return;
    document.removeEventListener("visibilitychange", wait);
    action();
  };
  document.addEventListener("visibilitychange", wait);
}

export function startRelay() {
  const status = document.getElementById("relay");
  status.hidden = false;
  let parentOrigin = null;
  // The site's first request says whether it also asks for system exclusive messages (Web MIDI),
  // which the program's question then names, and whether it connects for Web MIDI only, which
  // the program then serves as a session of its own beside the page that has it.
  let wantsSysex = false;
  let wantsWebMidi = false;
  let granted = false;
  let denied = false;
  let version = null;

  const toParent = (message) =>
    window.parent.postMessage(message, parentOrigin === OPAQUE_ORIGIN ? "*" : parentOrigin);
  const tellAccess = (state) => toParent({ [SITE_MESSAGE_KEYS.ACCESS]: state });
  const tellConnection = (state) => toParent({ [SITE_MESSAGE_KEYS.CONNECTION]: state });
  const tellVariable = (name, value) =>
    toParent({ [SITE_MESSAGE_KEYS.VARIABLE]: name, [SITE_MESSAGE_KEYS.VALUE]: value });
  const show = (text) => { status.textContent = `Tremolynx for ${parentOrigin}: ${text}`; };

  // The program keeps this connection apart from its page until it has granted the site.
  const open = () => whenVisible(() => {
    if (denied) return;
    link.open(wantsWebMidi ? { [SOCKET_SITE]: parentOrigin, [SOCKET_WEB_MIDI]: SOCKET_WEB_MIDI_ON }
                           : { [SOCKET_SITE]: parentOrigin });
  });
  link.reopen = open;
  link.handlers = {
    opened() {
      show("waiting for the user's answer");
      link.send(COMMANDS.REQUEST_ACCESS,
                argsText(wantsSysex ? [parentOrigin, SYSEX_REQUEST] : parentOrigin));
    },
    variable(name, value) {
      if (name === VARIABLES.VERSION) version = value;
      if (name === VARIABLES.ACCESS) {
        // Another page's answers are not ours.
        const reply = readAccessAnswer(value);
        if (reply?.origin !== parentOrigin) return;
        const { answer } = reply;
        if (answer === ACCESS_ANSWERS.GRANTED && !granted) {
          granted = true;
          show("allowed");
          tellAccess(SITE_ACCESS.GRANTED);
          if (version !== null) tellVariable(VARIABLES.VERSION, version);
        } else if (answer === ACCESS_ANSWERS.DENIED) {
          denied = true;
          granted = false;
          show("denied");
          tellAccess(SITE_ACCESS.DENIED);
          // A denied site keeps nothing open: the user's own page may have the program.
          link.close();
        }
        return;
      }
      if (granted) tellVariable(name, value);
    },
    inUse() {
      show("the program is in use in another window");
      if (granted) tellConnection(SITE_CONNECTION.IN_USE);
      granted = false;
    },
    closed(code) {
      // The program may come back (the grant is asked for again then); a denial stays. So does the
      // user's removal of the site, until the site connects anew: asking again at once would put
      // the question straight back in front of the user who just took the site off.
      if (granted) tellConnection(SITE_CONNECTION.CLOSED);
      granted = false;
      if (code === CLOSE_CODES.SITE_REMOVED) {
        show("removed from the sites allowed to use the program");
        return false;
      }
      if (!denied) show("the program is not running");
      return !denied;
    },
  };

  window.addEventListener("message", (event) => {
    if (event.source !== window.parent || denied) return;
    if (parentOrigin === null) {
      parentOrigin = event.origin;
      const request = event.data?.[SITE_MESSAGE_KEYS.ACCESS] === SITE_ACCESS.REQUEST;
      wantsSysex = request && event.data[SITE_MESSAGE_KEYS.SYSEX] === true;
      wantsWebMidi = request && event.data[SITE_MESSAGE_KEYS.WEB_MIDI] === true;
      tellAccess(SITE_ACCESS.ASKING);
      show("connecting");
      open();
      return;
    }
    if (event.origin !== parentOrigin) return;
    const data = event.data;
    if (data?.[SITE_MESSAGE_KEYS.ACCESS] === SITE_ACCESS.REQUEST && !granted) {
      tellAccess(SITE_ACCESS.ASKING);
      return;
    }
    if (!granted || !data || typeof data[SITE_MESSAGE_KEYS.COMMAND] !== "string") return;
    const args = data[SITE_MESSAGE_KEYS.ARGS];
    link.send(data[SITE_MESSAGE_KEYS.COMMAND], typeof args === "string" ? args : "", parentOrigin);
  });
}
