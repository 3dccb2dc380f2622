// On its own: the player, the page for people. It plays notes from its keyboard, loads and plays
// MIDI files, shows the MIDI input, records and plays sequences back, and lists every variable the
// program sets. Each card of the page is a section of its own under player/: a section sends its
// commands through the page's link, hears the variables it shows (`variables`), and may have
// something to do each time the page connects (`opened`).
import { link } from "./link.js";
import { startConnectionState } from "./player/connection_state.js";
import { $ } from "./player/elements.js";
import { startLiveNotes } from "./player/live_notes.js";
import { startMessages } from "./player/messages.js";
import { startMidiFile } from "./player/midi_file.js";
import { startMidiInput } from "./player/midi_input.js";
import { startProgramControls } from "./player/program.js";
import { startSequences } from "./player/sequences.js";

export function startPlayer() {
  $("product").hidden = false;
  const send = (command, args = "") => link.send(command, args);
  const connection = startConnectionState(() => link.open());
  const sections = [connection, startLiveNotes(send), startMidiFile(send), startMidiInput(send),
                    startSequences(send), startProgramControls(send)];
  const heard = new Map(sections.flatMap((section) => Object.entries(section.variables ?? {})));
  const logVariable = startMessages();

  link.handlers = {
    opened() {
      connection.show("connected");
      for (const section of sections) section.opened?.();
    },
    variable(name, value) {
      logVariable(name, value);
      heard.get(name)?.(value);
    },
    inUse() {
      connection.show("in-use");
    },
    closed() {
      connection.show("offline");
      return true;
    },
  };
  link.open();
}
