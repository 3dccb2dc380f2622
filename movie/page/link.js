// The page's connection to the program, the one the player and the relay each speak over: the
// part of the page that runs sets its handlers and opens it.
import { ProgramSocket } from "../program_socket.js";

export const link = new ProgramSocket();
