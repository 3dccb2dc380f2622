// The program's page. Opened on its own it is a small player for people; embedded in another
// site's page (a hidden frame) it relays that site's commands to the program and the program's
// variables back, once the program has granted the site's origin.
import { startPlayer } from "./player.js";
import { startRelay } from "./relay.js";

if (window.parent !== window) {
  startRelay();
} else {
  startPlayer();
}
