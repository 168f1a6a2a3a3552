// SPDX-License-Identifier: MIT
// openPack and packBytes: whole packs laid out byte by byte in the tests and
// written by kvlpack, every name, size, view, lookup and listing, and every
// refusal with the library's words.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { PackError, openPack, packBytes } from "../dist/esm/index.js";
import { bytes, freshFolder, hex, kvlunpack, layout, packedByKvlpack, root } from "./support.mjs";

const worked = () => layout([["a.txt", bytes("abc")], ["b.bin", new Uint8Array(0)]]);

test("the worked example opens in place: names, sizes and views of the very buffer", () => {
  const buffer = new ArrayBuffer(300);
  const inside = new Uint8Array(buffer, 5, 295);
  inside.set(worked());
  for (const given of [inside, worked().buffer]) {
    const pack = openPack(given);
    const base = given instanceof Uint8Array ? given : new Uint8Array(given);
    assert.equal(pack.count, 2);
    assert.deepEqual(pack.names(), ["a.txt", "b.bin"]);
    assert.deepEqual([...pack], ["a.txt", "b.bin"]);
    assert.deepEqual([pack.size(0), pack.size(1)], [3, 0]);
    assert.deepEqual(pack.nameBytes(1), bytes("b.bin"));
    const view = pack.view(0);
    assert.equal(view.buffer, base.buffer);
    assert.equal(view.byteOffset, base.byteOffset + 292);
    assert.deepEqual([...view], [...bytes("abc")]);
    assert.equal(pack.view(1).byteOffset, base.byteOffset + 295);
    assert.equal(pack.view(1).length, 0);
  }
});

test("an index out of range throws RangeError", () => {
  const pack = openPack(worked());
  for (const index of [-1, 2, 1.5, NaN]) {
    for (const call of [(i) => pack.name(i), (i) => pack.nameBytes(i), (i) => pack.size(i), (i) => pack.view(i)])
      assert.throws(() => call(index), RangeError);
  }
});

test("names that are not UTF-8 become U+FFFD, and their bytes stay as stored", () => {
  const pack = openPack(layout([[Uint8Array.of(0x61, 0xff, 0x62), bytes("x")], [bytes("\ufeffbom"), bytes("")]]));
  assert.deepEqual(pack.names(), ["a\ufffdb", "\ufeffbom"]);
  assert.deepEqual([...pack.nameBytes(0)], [0x61, 0xff, 0x62]);
  assert.equal(pack.find(Uint8Array.of(0x61, 0xff, 0x62)), 0);
  assert.equal(pack.find("a\ufffdb"), -1);
});

const folders = () => openPack(readFileSync(join(root, "Library/tests/fuzz/corpus/ok_folders_and_cases.kvl")));

test("find gives the last entry of a name, as the library does under each match", () => {
  const pack = openPack(layout([["same", bytes("ab")], ["Same", bytes("")], ["same", bytes("c")], ["d\\e", bytes("")]]));
  const cases = [
    ["same", undefined, 2],
    ["Same", undefined, 1],
    ["SAME", undefined, -1],
    ["SAME", { case: true }, 2],
    ["Same", { case: true }, 1],
    ["d/e", undefined, -1],
    ["d/e", { separators: true }, 3],
    ["D/E", { separators: true }, -1],
    ["D/E", { separators: true, case: true }, 3],
    ["", { separators: true, case: true }, -1],
    ["same\0", undefined, -1],
    ["x".repeat(129), undefined, -1],
  ];
  assert.deepEqual(
    cases.map(([name, match]) => pack.find(name, match)),
    cases.map(([, , index]) => index),
  );
  assert.equal(pack.find(bytes("same")), 2);
});

test("list gives what kvlunpack -l FOLDER prints with separators, and the library's exact listing without", () => {
  const pack = folders();
  const file = join(root, "Library/tests/fuzz/corpus/ok_folders_and_cases.kvl");
  for (const folder of ["", "a", "sprites", "Sprites", "./sounds", "Deep/er", "Deep/er/est"]) {
    const printed = execFileSync(kvlunpack, ["-l", file, folder], { encoding: "utf8" });
    assert.equal(pack.list(folder, { separators: true }).map((n) => n + "\n").join(""), printed, folder);
  }
  assert.deepEqual(pack.list(""), ["Sprites\\Hero.PNG", "sprites/", "a", "a/", "./sounds/", "empty/", "Deep\\er/", "a\\B"]);
  assert.deepEqual(pack.list("SPRITES", { case: true }), ["sprites/hero.png"]);
  assert.deepEqual(pack.list("sprites", { case: true, separators: true }), ["Sprites\\Hero.PNG", "sprites/hero.png"]);
  assert.deepEqual(pack.list("a"), ["a/b"]);
});

test("a folder not in the pack, or holding nothing, throws PackError", () => {
  const pack = folders();
  for (const [folder, match] of [["nope", undefined], ["deep", { separators: true }], ["empty", undefined], ["a/b", undefined]]) {
    assert.throws(() => pack.list(folder, match), { name: "PackError", message: `folder '${folder}' is not in the pack` });
  }
  assert.throws(() => openPack(layout([])).list(""), PackError);
});

test("packBytes gives the bytes laid out by hand, and kvlpack's bytes for the same files", (t) => {
  assert.equal(hex(packBytes([["a.txt", bytes("abc")], [bytes("b.bin"), new Uint8Array(0)]])), hex(worked()));
  assert.equal(hex(packBytes([])), hex(layout([])));
  const folder = freshFolder(t);
  const files = [
    ["n".repeat(128), bytes("x".repeat(300))],
    ["empty", new Uint8Array(0)],
    ["bin", Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) & 0xff)],
    ["empty", bytes("again")],
  ];
  const names = [];
  files.forEach(([name, content], i) => {
    const path = i === 3 ? "sub/empty" : name;
    if (i === 3) execFileSync("mkdir", [join(folder, "sub")]);
    writeFileSync(join(folder, path), content);
    names.push(path);
  });
  const expected = packedByKvlpack(folder, names);
  const got = packBytes(files.map(([name, content], i) => [names[i] ?? name, content]));
  assert.equal(hex(got), hex(expected));
});

test("packBytes refuses each entry that breaks a rule, in the library's words", () => {
  const cases = [
    [[["", bytes("")]], "the name is empty"],
    [[[new Uint8Array(0), bytes("")]], "the name is empty"],
    [[["x".repeat(129), bytes("")]], "the name is longer than 128 bytes"],
    [[["\u00e9".repeat(65), bytes("")]], "the name is longer than 128 bytes"],
    [[["a\0b", bytes("")]], "the name holds a zero byte"],
    [Array.from({ length: 65536 }, (_, i) => [`f${i}`, new Uint8Array(0)]), "the pack holds 65535 entries, the most it can"],
  ];
  for (const [entries, message] of cases)
    assert.throws(() => packBytes(entries), { name: "PackError", message });
  assert.equal(openPack(packBytes(Array.from({ length: 65535 }, (_, i) => [`f${i}`, new Uint8Array(0)]))).count, 65535);
});
