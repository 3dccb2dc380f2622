// "Messages from the program": every variable the program set, with its latest value and when it
// came, one row a variable.
import { $ } from "./elements.js";

// How much of a long value the table shows.
const VALUE_SHOWN_CHARS = 200;

/** Returns the function that enters one variable in the table. */
export function startMessages() {
  const variables = $("variables");
  const rows = new Map();
  return (/** @type {string} */ name, /** @type {string} */ value) => {
    let row = rows.get(name);
    if (!row) {
      row = variables.insertRow();
      row.insertCell(); row.insertCell(); row.insertCell();
      row.cells[0].textContent = name;
      rows.set(name, row);
    }
    row.cells[1].textContent = value.length > VALUE_SHOWN_CHARS
      ? `${value.slice(0, VALUE_SHOWN_CHARS)}… (${value.length} characters)` : value;
    row.cells[2].textContent = new Date().toLocaleTimeString();
  };
}
