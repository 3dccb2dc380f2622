// The player's elements, by their ids in index.html.
/** @param {string} id */
export const $ = (id) => document.getElementById(id);
