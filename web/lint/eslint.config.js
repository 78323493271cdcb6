// The page's lint: ESLint's recommended rules, typescript-eslint's and React's
// hooks rules, for the page, its tests and its build files. Run from web/ with
// `npm run lint`.
//
// The linter keeps its own packages in this folder: typescript-eslint reads
// TypeScript through TypeScript's JavaScript interface, which TypeScript 7 (the
// page's compiler, a native program) no longer offers, so it gets TypeScript
// 6.0 here, out of the page's way.

import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "lint/**", "node_modules/**", "public/**"] },
  {
    files: ["**/*.{ts,tsx}"],
    // TypeScript itself knows which names exist, so typescript-eslint turns off no-undef
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat.recommended],
  },
);
