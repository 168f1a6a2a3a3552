// SPDX-License-Identifier: MIT
// The JavaScript package against JSZip, fflate and yauzl, side by side in
// one run, on a pack of 65,534 small entries and on one of four 256 MiB
// entries, each peer given a zip of the same files stored uncompressed:
// opening and finding every name, reading every entry (with the process's
// memory after each), writing the 65,534 entries from memory, and
// openPackUrl against a local server (bytes sent to open and to read one
// entry, against the whole pack). Prints tables of medians; asserts nothing.
//
// Usage: node --expose-gc bench/javascript/bench.mjs [--quick]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { unzipSync, zipSync } from "fflate";
import JSZip from "jszip";
import yauzl from "yauzl";

import { openPack, openPackUrl, packBytes } from "../../JavaScript/dist/esm/index.js";
import { writePack } from "../../JavaScript/dist/esm/node.js";
import { startServer } from "../../JavaScript/test/server.mjs";

const quick = process.argv.includes("--quick");
const rounds = quick ? 3 : 5;
const work = mkdtempSync(join(tmpdir(), "kvlpack-js-bench-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

// Incompressible bytes, the same on every run.
function noise(size, seed) {
  const out = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

// 65,534, not 65,535: a zip's entry count of 65,535 marks a zip64 archive,
// which JSZip then looks for and refuses the stored zip without.
const small = quick ? 2000 : 65534;
const bigSize = quick ? 1 << 20 : 256 << 20;
const only = process.env.KVL_BENCH_ONLY;
// Each workload's files are made when its turn comes, so that the memory
// figures of one hold nothing of the other.
const workloads = [
  [`${small} small entries`, () => Array.from({ length: small }, (_, i) => [`assets/${i % 100}/file-${i}.bin`, noise(16 + (i % 113), i + 1)])],
  [`4 entries of ${bigSize >> 20} MiB`, () => Array.from({ length: 4 }, (_, i) => [`big-${i}.bin`, noise(bigSize, i + 7)])],
];

async function median(f) {
  const times = [];
  let result;
  for (let r = 0; r < rounds; ++r) {
    globalThis.gc?.();
    const started = process.hrtime.bigint();
    result = await f();
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  times.sort((a, b) => a - b);
  return [times[times.length >> 1], result];
}

const mib = (n) => (n / 1048576).toFixed(1);
function memory() {
  globalThis.gc?.();
  const m = process.memoryUsage();
  return `${mib(m.rss)} / ${mib(m.arrayBuffers)}`;
}

function yauzlEntries(zip) {
  return new Promise((resolve, reject) => {
    yauzl.fromBuffer(Buffer.from(zip.buffer, zip.byteOffset, zip.length), { lazyEntries: true }, (error, file) => {
      if (error) return reject(error);
      const entries = new Map();
      file.on("entry", (entry) => {
        entries.set(entry.fileName, entry);
        file.readEntry();
      });
      file.on("end", () => resolve([file, entries]));
      file.on("error", reject);
      file.readEntry();
    });
  });
}

function yauzlRead(file, entry) {
  return new Promise((resolve, reject) => {
    file.openReadStream(entry, (error, stream) => {
      if (error) return reject(error);
      const parts = [];
      stream.on("data", (part) => parts.push(part));
      stream.on("end", () => resolve(Buffer.concat(parts)));
      stream.on("error", reject);
    });
  });
}

let touched = 0; // a byte of every entry read, so that nothing is optimized away
const touch = (bytes) => {
  touched += bytes.length > 0 ? bytes[bytes.length - 1] : 0;
};

for (const [label, make] of workloads.filter((_, i) => only === undefined || String(i) === only)) {
  let files = make();
  const names = files.map(([name]) => name);
  const pack = packBytes(files);
  const zip = zipSync(Object.fromEntries(files), { level: 0 });
  console.log(`\n### ${label}: pack ${mib(pack.length)} MiB, zip (stored) ${mib(zip.length)} MiB\n`);
  console.log("| open and find every name | median (ms) |");
  console.log("|---|---:|");
  const open = [
    ["kvlpack openPack + find", () => { const p = openPack(pack); for (const n of names) if (p.find(n) < 0) throw new Error(n); }],
    ["JSZip loadAsync + file", async () => { const z = await JSZip.loadAsync(zip); for (const n of names) if (z.file(n) === null) throw new Error(n); }],
    ["fflate unzipSync + lookup", () => { const z = unzipSync(zip); for (const n of names) if (z[n] === undefined) throw new Error(n); }],
    ["yauzl fromBuffer + lookup", async () => { const [f, e] = await yauzlEntries(zip); for (const n of names) if (!e.has(n)) throw new Error(n); f.close(); }],
  ];
  for (const [who, f] of open) console.log(`| ${who} | ${(await median(f))[0].toFixed(1)} |`);

  console.log("\n| read every entry | median (ms) | RSS / ArrayBuffers after (MiB) |");
  console.log("|---|---:|---:|");
  console.log(`| (before reading: the files, the pack and the zip) | | ${memory()} |`);
  const read = [
    ["kvlpack view", () => { const p = openPack(pack); const out = []; for (let i = 0; i < p.count; ++i) out.push(p.view(i)); out.forEach(touch); return out; }],
    ["JSZip async(\"uint8array\")", async () => { const z = await JSZip.loadAsync(zip); const out = []; for (const n of names) out.push(await z.file(n).async("uint8array")); out.forEach(touch); return out; }],
    ["fflate unzipSync", () => { const z = unzipSync(zip); const out = names.map((n) => z[n]); out.forEach(touch); return out; }],
    ["yauzl openReadStream", async () => { const [f, e] = await yauzlEntries(zip); const out = []; for (const n of names) out.push(await yauzlRead(f, e.get(n))); f.close(); out.forEach(touch); return out; }],
  ];
  for (const [who, f] of read) {
    const [time, held] = await median(f);
    console.log(`| ${who} | ${time.toFixed(1)} | ${memory()} |`);
    void held;
  }

  if (files.length > 4) {
    console.log("\n| write every entry from memory | median (ms) |");
    console.log("|---|---:|");
    const out = join(work, "w.kvl");
    const write = [
      ["kvlpack packBytes", () => packBytes(files)],
      ["kvlpack writePack (synced)", () => writePack(out, files)],
      ["fflate zipSync level 0", () => zipSync(Object.fromEntries(files), { level: 0 })],
      ["JSZip generateAsync STORE", () => { const z = new JSZip(); for (const [n, b] of files) z.file(n, b); return z.generateAsync({ type: "uint8array", compression: "STORE" }); }],
    ];
    for (const [who, f] of write) console.log(`| ${who} | ${(await median(f))[0].toFixed(1)} |`);
  }

  const server = await startServer(new Map([["/p.kvl", Buffer.from(pack.buffer, pack.byteOffset, pack.length)]]));
  try {
    const remote = await openPackUrl(`${server.url}/p.kvl`);
    const opened = server.state.sent;
    const requests = server.state.requests;
    touch(await remote.read(remote.count - 1));
    console.log("\n| openPackUrl, local server | requests | bytes sent |");
    console.log("|---|---:|---:|");
    console.log(`| open (header and table) | ${requests} | ${opened} |`);
    console.log(`| read the last entry | ${server.state.requests - requests} | ${server.state.sent - opened} |`);
    console.log(`| the whole pack | 1 | ${pack.length} |`);
  } finally {
    await server.close();
  }
  files = undefined;
}
console.log(`\n(bytes touched: ${touched})`);
