// ESLint for the movie's modules, which run in the browser, and for the tests and this file, which
// run in node (the browser tests' page functions in the browser too). scripts/test runs it as the
// CTest test movie.lint.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["build*/", "node_modules/"] },
  js.configs.recommended,
  {
    rules: {
      "eqeqeq": "error",
      "no-var": "error",
      "prefer-const": "error",
    },
  },
  {
    files: ["movie/**/*.js"],
    languageOptions: { sourceType: "module", globals: globals.browser },
  },
  {
    files: ["tests/**/*.mjs", "eslint.config.js"],
    languageOptions: { sourceType: "module", globals: globals.node },
  },
  {
    files: ["tests/browser/*.mjs"],
    languageOptions: { globals: globals.browser },
  },
];
