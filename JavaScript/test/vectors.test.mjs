// SPDX-License-Identifier: MIT
// The vectors the library's tests check too: openPack gives every pack
// exactly the verdict, the reason, the names and the sizes written beside it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { PackError, openPack } from "../dist/esm/index.js";
import { hex, vectorsFile } from "./support.mjs";

function verdict(pack) {
  try {
    const opened = openPack(pack);
    const entries = [];
    for (let i = 0; i < opened.count; ++i) entries.push(`${hex(opened.nameBytes(i))}:${opened.size(i)}`);
    return ["ok", ...entries].join("\t");
  } catch (error) {
    assert.ok(error instanceof PackError, String(error));
    assert.equal(error.name, "PackError");
    return error.message;
  }
}

test("every shared vector gets its verdict and reason", () => {
  const lines = readFileSync(vectorsFile, "utf8").split("\n").filter((l) => l !== "" && !l.startsWith("#"));
  assert.ok(lines.length > 0);
  const got = [];
  const expected = [];
  for (const line of lines) {
    const [name, packHex, ...result] = line.split("\t");
    expected.push(`${name}\t${result.join("\t")}`);
    got.push(`${name}\t${verdict(Buffer.from(packHex, "hex"))}`);
  }
  assert.deepEqual(got, expected);
});
