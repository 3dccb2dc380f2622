// Tremolynx client library: the computer's MIDI devices for a web application.
//
//   import { connect } from "http://127.0.0.1:17393/tremolynx.js";
//   const tremolynx = await connect();
//   tremolynx.addEventListener("variable", (e) => console.log(e.detail.name, e.detail.value));
//   await tremolynx.playNote(60);
//
// connect() puts the program's own page in a hidden frame. That page asks the user, in a window
// of the program, whether this site may use the MIDI devices, and once allowed relays the site's
// commands to the program and the program's variables back to the site. The library holds no
// secret: the program decides from the origin the browser reports for this site.
//
// The W3C Web MIDI API, with the program's devices, for existing Web MIDI code:
//
//   import { install } from "http://127.0.0.1:17393/tremolynx.js";
//   install();   // navigator.requestMIDIAccess where the browser has none
//   const midi = await navigator.requestMIDIAccess();

// The protocol's names and numbers (DEFAULT_PORT, COMMANDS, VARIABLES, ...) are exported too.
export * from "./protocol.js";
// connect() and TremolynxConnection.
export * from "./connection.js";
// requestMIDIAccess(), install() and the Web MIDI API's classes.
export * from "./web_midi.js";
