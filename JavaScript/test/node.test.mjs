// SPDX-License-Identifier: MIT
// kvlpack/node: a pack file opened from one read, and writePack replacing a
// path as kvlpack replaces out.kvl, with kvlpack's bytes; after a failure
// the path is as it was and nothing is left beside it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { openPackFile, writePack } from "../dist/esm/node.js";
import { bytes, freshFolder, hex, packedByKvlpack } from "./support.mjs";

test("openPackFile reads the file into one buffer that every view lies in", async (t) => {
  const folder = freshFolder(t);
  writeFileSync(join(folder, "a.txt"), "abc");
  writeFileSync(join(folder, "b.bin"), "");
  const expected = packedByKvlpack(folder, ["a.txt", "b.bin"]);
  const pack = await openPackFile(join(folder, "out.kvl"));
  assert.deepEqual(pack.names(), ["a.txt", "b.bin"]);
  assert.equal(pack.view(0).buffer, pack.view(1).buffer);
  assert.equal(hex(pack.view(0)), hex(bytes("abc")));
  assert.equal(pack.view(0).buffer.byteLength >= expected.length, true);
  await assert.rejects(openPackFile(join(folder, "a.txt")), {
    name: "PackError",
    message: "not a pack: the file is 3 bytes long, shorter than the 20-byte header",
  });
});

test("writePack writes kvlpack's bytes from memory and from files, and replaces the path keeping its mode", async (t) => {
  const folder = freshFolder(t);
  const big = Uint8Array.from({ length: 3 << 20 }, (_, i) => (i * 31) & 0xff);
  writeFileSync(join(folder, "big.bin"), big);
  writeFileSync(join(folder, "small.txt"), "small");
  const expected = packedByKvlpack(folder, ["big.bin", "small.txt", "big.bin"]);
  const out = join(folder, "new.kvl");
  writeFileSync(out, "old");
  chmodSync(out, 0o640);
  await writePack(out, [["big.bin", { file: join(folder, "big.bin") }], ["small.txt", bytes("small")], [bytes("big.bin"), big]]);
  assert.equal(hex(readFileSync(out)), hex(expected));
  assert.equal(statSync(out).mode & 0o777, 0o640);
  assert.deepEqual(readdirSync(folder).sort(), ["big.bin", "new.kvl", "out.kvl", "small.txt"]);
});

test("after each failure the path is as it was and nothing is left beside it", async (t) => {
  const folder = freshFolder(t);
  const out = join(folder, "p.kvl");
  writeFileSync(out, "old");
  const file = join(folder, "f.bin");
  // Each case: how the file is changed after its size was taken, and the
  // fault. The entries come from a generator, which writePack resumes only
  // once it has taken the size of the entry before.
  const changes = [
    ["gone", (f) => rmSync(f), `'${file}' can not be opened`],
    ["shorter", (f) => truncateSync(f, 2), `'${file}' can not be read whole: it is shorter than when it was added, or a read failed`],
    ["longer", (f) => writeFileSync(f, "fourfour"), `'${file}' is longer than when it was added`],
  ];
  for (const [what, change, message] of changes) {
    writeFileSync(file, "four");
    function* entries() {
      yield ["f", { file }];
      change(file);
      yield ["g", bytes("x")];
    }
    await assert.rejects(writePack(out, entries()), { name: "PackError", message }, what);
    assert.equal(readFileSync(out, "utf8"), "old", what);
    assert.deepEqual(readdirSync(folder).filter((n) => n !== "f.bin").sort(), ["p.kvl"], what);
  }
  const cases2 = [
    [join(folder, "none", "p.kvl"), [["a", bytes("x")]], `'${join(folder, "none", "p.kvl")}' can not be written: No such file or directory`],
    [folder, [["a", bytes("x")]], `'${folder}' can not be written: Is a directory`],
    [out, [["a", { file: join(folder, "missing") }]], `'${join(folder, "missing")}' is not a regular file that can be read`],
    [out, [["a", { file: folder }]], `'${folder}' is not a regular file that can be read`],
    [out, [["", bytes("x")]], "the name is empty"],
  ];
  for (const [path, entries, message] of cases2) {
    await assert.rejects(writePack(path, entries), { name: "PackError", message });
    assert.equal(readFileSync(out, "utf8"), "old");
    assert.deepEqual(readdirSync(folder).filter((n) => n !== "f.bin").sort(), ["p.kvl"]);
  }
});

test("on a full file system the path is as it was and nothing is left beside it", async (t) => {
  // A small tmpfs mounted in a fresh folder for this test alone, and
  // unmounted however the test ends, before the folder is removed; only
  // root may mount one.
  if (process.getuid?.() !== 0) return t.skip("mounting a small file system needs root");
  const mounted = join(freshFolder(t), "full");
  mkdirSync(mounted);
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=256k", "tmpfs", mounted], { stdio: "ignore" });
  } catch {
    return t.skip("this system does not let the test mount a tmpfs");
  }
  try {
    const out = join(mounted, "p.kvl");
    writeFileSync(out, "old");
    await assert.rejects(writePack(out, [["big", new Uint8Array(1 << 20)]]), {
      name: "PackError",
      message: `'${out}' can not be saved: No space left on device`,
    });
    assert.equal(readFileSync(out, "utf8"), "old");
    assert.deepEqual(readdirSync(mounted), ["p.kvl"]);
  } finally {
    execFileSync("umount", [mounted]);
  }
});
