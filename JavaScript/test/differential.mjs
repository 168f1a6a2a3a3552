// SPDX-License-Identifier: MIT
// The differential run: random and mutated packs through openPack and
// through the library (kvl_pack_answers), which must agree on every verdict
// and reason, every name, size and view, find under each match and the
// listing of every folder under each match. Prints how many packs agreed
// and how long it took; the first disagreement fails the run and is shown.
//
// Usage: node test/differential.mjs [PACKS] [SEED]
import { execFileSync } from "node:child_process";

import { PackError, openPack } from "../dist/esm/index.js";
import { packAnswers } from "./support.mjs";

const total = Number(process.argv[2] ?? 100000);
let seed = Number(process.argv[3] ?? 1) >>> 0 || 1;

function random(n) {
  // xorshift32: the same packs for the same seed, on every machine.
  seed ^= seed << 13;
  seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed % n;
}

// Bytes that names are made of: letters in both cases, both separators,
// dots, and bytes that are not UTF-8.
const ALPHABET = [0x61, 0x62, 0x41, 0x42, 0x2f, 0x2f, 0x5c, 0x2e, 0x2e, 0x20, 0xc3, 0xa9, 0xff, 0x0a];

function randomName() {
  const size = random(8) === 0 ? 120 + random(9) : 1 + random(7);
  return Uint8Array.from({ length: size }, () => ALPHABET[random(ALPHABET.length)]);
}

function put(b, at, value, width) {
  for (let i = 0; i < width; ++i) b[at + i] = Math.floor(value / 2 ** (8 * i)) & 0xff;
}

function validPack(names) {
  const sizes = names.map(() => (random(3) === 0 ? 0 : random(6)));
  const content = sizes.reduce((a, b) => a + b, 0);
  const b = new Uint8Array(20 + 136 * names.length + content);
  put(b, 0, 32, 2);
  put(b, 2, 10, 4);
  put(b, 6, 20 + 136 * names.length, 4);
  put(b, 10, names.length, 2);
  put(b, 12, content, 4);
  put(b, 16, 16, 4);
  let offset = 0;
  names.forEach((name, i) => {
    const at = 20 + 136 * i;
    b.set(name, at);
    put(b, at + 128, sizes[i], 4);
    put(b, at + 132, offset, 4);
    offset += sizes[i];
  });
  for (let i = 20 + 136 * names.length; i < b.length; ++i) b[i] = random(256);
  return b;
}

// One change of the kinds that break a rule, or none.
function mutated(b) {
  const kind = random(10);
  if (kind < 4 || b.length === 0) return b;
  const at = random(b.length);
  const out = new Uint8Array(kind === 8 ? b.length + 1 + random(3) : kind === 9 ? at : b.length);
  out.set(kind === 9 ? b.subarray(0, at) : b);
  if (kind === 4) out[at] ^= 1 << random(8);
  else if (kind === 5) out[at] = 0;
  else if (kind === 6) out[at] = random(256);
  else if (kind === 7 && b.length >= 20) put(out, [0, 2, 6, 10, 12, 16][random(6)], random(300), 2);
  return out;
}

// What to ask of a pack: each name as stored, in other case, with other
// separators, each folder on its way, the top, and a name of no entry.
function queries(names) {
  const out = [new Uint8Array(0), Uint8Array.of(0x61)];
  for (const name of names.slice(0, 4)) {
    out.push(name);
    out.push(name.map((c) => (c >= 0x61 && c <= 0x7a ? c - 32 : c >= 0x41 && c <= 0x5a ? c + 32 : c)));
    out.push(name.map((c) => (c === 0x2f ? 0x5c : c === 0x5c ? 0x2f : c)));
    for (let i = 0; i < name.length; ++i) if (name[i] === 0x2f || name[i] === 0x5c) out.push(name.subarray(0, i));
  }
  return out.slice(0, 16);
}

const utf8 = new TextDecoder("utf-8", { ignoreBOM: true });
const hex = (b) => Buffer.from(b.buffer, b.byteOffset, b.length).toString("hex");
const MATCHES = [undefined, { separators: true }, { case: true }, { separators: true, case: true }];

// The package's answer, in the words kvl_pack_answers uses.
function answer(bytes, asked) {
  let pack;
  try {
    pack = openPack(bytes);
  } catch (error) {
    if (!(error instanceof PackError)) throw error;
    return `fault ${error.message}\n.\n`;
  }
  let out = `ok ${pack.count}\n`;
  for (let i = 0; i < pack.count; ++i) {
    const view = pack.view(i);
    if (view.buffer !== bytes.buffer || view.length !== pack.size(i)) throw new Error("a view that is not of the pack");
    out += `e ${hex(pack.nameBytes(i))} ${pack.size(i)} ${view.byteOffset - bytes.byteOffset}\n`;
  }
  const names = pack["names_"];
  asked.forEach((query, q) => {
    MATCHES.forEach((match, m) => {
      const found = pack.find(query, match);
      out += `f ${q} ${m} ${found}\n`;
      // The same name given as a string, where its bytes are the UTF-8 of one.
      const text = utf8.decode(query);
      if (Buffer.from(text).equals(query) && pack.find(text, match) !== found) throw new Error("find of a string is not find of its bytes");
      const listed = names.list(query, m);
      let shown;
      try {
        shown = pack.list(query, match);
      } catch (error) {
        if (!(error instanceof PackError)) throw error;
      }
      const decoded = listed?.map(([name, entry]) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(name) + (entry < 0 ? "/" : ""));
      if (JSON.stringify(shown) !== JSON.stringify(decoded)) throw new Error("list does not show what the index holds");
      out += `l ${q} ${m}` + (listed === undefined ? " -1" : listed.map(([name, entry]) => ` ${hex(name)}${entry < 0 ? "/" : ":" + entry}`).join("")) + "\n";
    });
  });
  return out + ".\n";
}

// The pack's bytes from byte `shift` of a buffer of their own, so that
// packs are also opened where their table does not start on a 4-byte boundary.
function placed(bytes, shift) {
  const out = new Uint8Array(bytes.length + shift).subarray(shift);
  out.set(bytes);
  return out;
}

function frame(bytes, asked) {
  const parts = [Buffer.alloc(4), Buffer.from(bytes), Buffer.alloc(2)];
  parts[0].writeUInt32LE(bytes.length);
  parts[2].writeUInt16LE(asked.length);
  for (const query of asked) {
    const size = Buffer.alloc(2);
    size.writeUInt16LE(query.length);
    parts.push(size, Buffer.from(query));
  }
  return Buffer.concat(parts);
}

const started = Date.now();
const BATCH = 10000;
let done = 0;
let refused = 0;
while (done < total) {
  const packs = [];
  for (let k = 0; k < Math.min(BATCH, total - done); ++k) {
    const names = Array.from({ length: random(7) }, () => (random(4) === 0 && k > 0 ? null : randomName()));
    // Some names again, so that duplicates and folders meet.
    for (let i = 0; i < names.length; ++i) if (names[i] === null) names[i] = i > 0 ? names[random(i)] : randomName();
    const bytes = mutated(validPack(names));
    packs.push([bytes, queries(names)]);
  }
  const output = execFileSync(packAnswers, { input: Buffer.concat(packs.map(([b, q]) => frame(b, q))), maxBuffer: 1 << 30 });
  const answers = output.toString("latin1").split(/(?<=\n\.\n)/);
  if (answers.length !== packs.length) throw new Error(`${answers.length} answers for ${packs.length} packs`);
  packs.forEach(([bytes, asked], k) => {
    const ours = answer(placed(bytes, k % 4), asked);
    if (ours !== answers[k]) {
      console.error(`pack ${done + k} (${hex(bytes)}), asked ${asked.map(hex).join(" ")}:`);
      console.error(`the library:\n${answers[k]}the package:\n${ours}`);
      process.exit(1);
    }
    if (ours.startsWith("fault")) ++refused;
  });
  done += packs.length;
}
console.log(`differential: ${done} packs (${refused} refused) agree with the library, in ${((Date.now() - started) / 1000).toFixed(1)} s`);
