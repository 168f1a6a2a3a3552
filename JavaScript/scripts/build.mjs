// SPDX-License-Identifier: MIT
// Builds the package: the ES module build, the CommonJS build and the types,
// each by tsc from src/, into dist/. dist/ is made anew every time.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = createRequire(import.meta.url).resolve("typescript/bin/tsc");
const run = (...args) => execFileSync(process.execPath, [tsc, "-p", join(root, "tsconfig.json"), ...args], { stdio: "inherit" });

rmSync(join(root, "dist"), { recursive: true, force: true });
run("--outDir", join(root, "dist/esm"));
run("--outDir", join(root, "dist/cjs"), "--module", "commonjs", "--moduleResolution", "node10");
run("--outDir", join(root, "dist/types"), "--declaration", "--emitDeclarationOnly");
// The CommonJS build's files are .js in a package of ES modules.
mkdirSync(join(root, "dist/cjs"), { recursive: true });
writeFileSync(join(root, "dist/cjs/package.json"), '{ "type": "commonjs" }\n');
