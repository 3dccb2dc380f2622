// movie/assemble.cmake makes one file of a module and every module it imports, each keeping its
// own scope: what the assembled file does and exports must be what its sources do in node, and
// what it could not assemble faithfully it must refuse.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const assembler = path.join(root, "movie/assemble.cmake");
const cmake = process.env.CMAKE_COMMAND ?? "cmake";

const folders = [];
const newFolder = (name) => {
  folders.push(fs.mkdtempSync(path.join(os.tmpdir(), `tremolynx-${name}-`)));
  return folders.at(-1);
};
after(() => { for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true }); });

/** Runs the assembler on `source`; the output goes to a folder of its own. */
function assemble(source) {
  const output = path.join(newFolder("assembled"), path.basename(source));
  const run = spawnSync(cmake, [`-DSOURCE=${source}`, `-DOUTPUT=${output}`, "-P",
                                path.join(path.dirname(source), "assemble.cmake")],
                        { encoding: "utf8" });
  if (run.error) throw run.error;
  // CMake breaks its messages into lines.
  return { status: run.status, said: run.stderr.replace(/\s+/g, " "), output };
}

/** A movie folder of `files` (path -> text) beside a copy of the assembler. */
function movieFolder(files) {
  const folder = newFolder("movie");
  fs.copyFileSync(assembler, path.join(folder, "assemble.cmake"));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  }
  return folder;
}

// Every module has a top-level `name` of its own; log.js is imported by all and must be one
// instance, which also records the order in which the modules run.
const modules = {
  "log.js": "export const order = [];\nexport function note(name) { order.push(name); }\n",
  "sub/c.js": `import { note } from "../log.js";
const name = "c";
note(name);
export const base = 1;
export class Counted { static kind = name; }
`,
  "sub/a.js": `import { note } from "../log.js";
import { base } from "./c.js";
export * from "./c.js";
const name = "a";
note(name);
export function twice(x) { return 2 * x + base; }
`,
  "b.js": `import { note } from "./log.js";
import { twice } from "./sub/a.js";
const name = "b";
note(name);
export const five = twice(2);
export async function later() { return name; }
`,
  "entry.js": `// What the entry says of itself.
import {
  note, order,
} from "./log.js";
import * as a from "./sub/a.js";
import { five as fifth } from "./b.js";
export * from "./b.js";
const name = "entry";
note(name);
export const seen = { order, fifth, base: a.base, kind: a.Counted.kind, names: Object.keys(a).sort() };
`,
};

test("assembled modules run, bind and export as their sources do", async () => {
  const folder = movieFolder(modules);
  const { status, said, output } = assemble(path.join(folder, "entry.js"));
  assert.equal(status, 0, said);
  const text = fs.readFileSync(output, "utf8");
  assert.match(text, /^\/\/ What the entry says of itself\.\n/);
  assert.doesNotMatch(text, /^(import|export \*) /m);

  const sources = await import(pathToFileURL(path.join(folder, "entry.js")));
  const assembled = await import(pathToFileURL(output));
  assert.deepEqual(sources.seen, { order: ["c", "a", "b", "entry"], fifth: 5, base: 1, kind: "c",
                                   names: ["Counted", "base", "twice"] });
  assert.deepEqual(assembled.seen, sources.seen);
  assert.deepEqual(Object.keys(assembled).sort(), Object.keys(sources).sort());
  assert.equal(await assembled.later(), "b");
});

test("what cannot be assembled faithfully is refused, saying why", () => {
  const there = { "x.js": "export const there = 1;\n" };
  const cases = [
    [{ "entry.js": 'import { missing } from "./x.js";\n', ...there },
     "imports missing, which x.js does not export"],
    [{ "entry.js": 'import { there } from "./x.js";\n', "x.js": 'import { y } from "./y.js";\nexport const there = y;\n',
       "y.js": 'import { there } from "./x.js";\nexport const y = 1;\n' },
     "x.js imports y.js imports x.js: modules that import each other cannot be assembled"],
    [{ "entry.js": 'export * from "./x.js";\nexport const there = 2;\n', ...there }, "exports there twice"],
    [{ "entry.js": 'import { there } from "./x.js";\n', "x.js": "export let there = 1;\n" },
     "cannot assemble `export let there = 1;`"],
    [{ "entry.js": "export default 1;\n" }, "cannot assemble `export default 1;`"],
    [{ "entry.js": "const a = 1;\nexport { a };\n" }, "cannot assemble `export { a };`"],
    [{ "entry.js": 'import "./x.js";\n', ...there }, 'cannot assemble `import "./x.js";`'],
    [{ "entry.js": 'import { a } from "lib";\n' }, "only other files of the movie"],
    [{ "entry.js": 'import { a } from "./gone.js";\n' }, "gone.js, which does not exist"],
    [{ "entry.js": 'import { a } from "./x-y.js";\n', "x-y.js": "export const a = 1;\n" },
     "is no module this assembly can name"],
    [{ "entry.js": "const module$x = 1;\n" }, "holds `module$`"],
  ];
  for (const [files, message] of cases) {
    const { status, said } = assemble(path.join(movieFolder(files), "entry.js"));
    assert.notEqual(status, 0, message);
    assert.ok(said.includes(message), `${message}: ${said}`);
  }
});

test("a page gets its style and its assembled module inline", () => {
  const page = '<link rel="stylesheet" href="page.css">\n<script type="module" src="main.js"></script>\n';
  const folder = movieFolder({
    "page.html": page, "page.css": "p { color: red; }\n",
    "main.js": 'import { there } from "./x.js";\nconsole.log(there);\n',
    "x.js": "export const there = 1;\n",
  });
  const { status, said, output } = assemble(path.join(folder, "page.html"));
  assert.equal(status, 0, said);
  const text = fs.readFileSync(output, "utf8");
  assert.match(text, /<style>\np \{ color: red; \}\n<\/style>/);
  assert.match(text, /<script type="module">\n[^]*const module\$x = [^]*const \{ there \} = module\$x;\nconsole\.log\(there\);\n<\/script>/);

  fs.writeFileSync(path.join(folder, "x.js"), 'export const there = "</script>";\n');
  const refused = assemble(path.join(folder, "page.html"));
  assert.notEqual(refused.status, 0);
  assert.match(refused.said, /main\.js holds `<\/script`, which would end its element in the page/);
});

test("the library assembled exports what its sources export", async () => {
  const { status, said, output } = assemble(path.join(root, "movie/tremolynx.js"));
  assert.equal(status, 0, said);
  const sources = await import(pathToFileURL(path.join(root, "movie/tremolynx.js")));
  const assembled = await import(pathToFileURL(output));
  assert.deepEqual(Object.keys(assembled).sort(), Object.keys(sources).sort());
  assert.deepEqual(assembled.COMMANDS, sources.COMMANDS);
  assert.deepEqual(assembled.VARIABLES, sources.VARIABLES);
});
