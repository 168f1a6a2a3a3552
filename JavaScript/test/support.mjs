// SPDX-License-Identifier: MIT
// What the package's tests share: where the built programs are, fresh
// folders removed after each test, and packs laid out byte by byte here,
// apart from the package's own writer.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const build = process.env.KVL_BUILD ?? join(root, "build");
export const kvlpack = join(build, "kvlpack");
export const kvlunpack = join(build, "kvlunpack");
export const packAnswers = join(build, "Library", "tests", "kvl_pack_answers");
export const vectorsFile = join(root, "Library", "tests", "vectors", "packs.txt");

// A fresh folder for the test t, removed when it ends, however it ends.
export function freshFolder(t) {
  const folder = mkdtempSync(join(tmpdir(), "kvlpack-js-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

const te = new TextEncoder();
export const bytes = (text) => te.encode(text);

function le(value, width) {
  const out = new Uint8Array(width);
  for (let i = 0; i < width; ++i) out[i] = Number((BigInt(value) >> BigInt(8 * i)) & 0xffn);
  return out;
}

function join8(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// A pack of [name, content] pairs, every field written out here.
export function layout(files) {
  const parts = [le(32, 2), le(10, 4), le(20 + 136 * files.length, 4), le(files.length, 2)];
  const total = files.reduce((n, [, c]) => n + c.length, 0);
  parts.push(le(total, 4), le(16, 4));
  let offset = 0;
  for (const [name, content] of files) {
    const field = new Uint8Array(128);
    field.set(typeof name === "string" ? bytes(name) : name);
    parts.push(field, le(content.length, 4), le(offset, 4));
    offset += content.length;
  }
  for (const [, content] of files) parts.push(content);
  return join8(parts);
}

// Runs kvlpack in folder on these names, and gives the bytes of out.kvl.
export function packedByKvlpack(folder, names) {
  execFileSync(kvlpack, names, { cwd: folder, stdio: ["ignore", "ignore", "pipe"] });
  return new Uint8Array(execFileSync("cat", [join(folder, "out.kvl")], { maxBuffer: 1 << 30 }));
}

export function hex(b) {
  return Buffer.from(b.buffer, b.byteOffset, b.length).toString("hex");
}
