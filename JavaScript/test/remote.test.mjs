// SPDX-License-Identifier: MIT
// openPackUrl against a server of the test's own: opening fetches the
// header and the table alone, each read fetches one entry's bytes, a server
// that ignores Range still works, and a pack changed on the server between
// requests fails with PackError.
import { test } from "node:test";
import assert from "node:assert/strict";

import { PackError, openPackUrl } from "../dist/esm/index.js";
import { bytes, hex, layout } from "./support.mjs";
import { startServer } from "./server.mjs";

const files = [["a.txt", bytes("abc")], ["dir/b.bin", new Uint8Array(0)], ["dir/c", Uint8Array.from({ length: 5000 }, (_, i) => i & 0xff)]];
const pack = layout(files);

async function served(t, map, options) {
  const server = await startServer(map, options);
  t.after(() => server.close());
  return server;
}

test("opening fetches the header and the table only, and each read one entry", async (t) => {
  const server = await served(t, new Map([["/p.kvl", pack]]));
  const remote = await openPackUrl(`${server.url}/p.kvl`);
  assert.equal(server.state.requests, 2);
  assert.equal(server.state.sent, 20 + 136 * 3);
  assert.deepEqual(remote.names(), ["a.txt", "dir/b.bin", "dir/c"]);
  assert.deepEqual([remote.count, remote.size(2), remote.find("DIR/C", { case: true })], [3, 5000, 2]);
  assert.deepEqual(remote.list("dir"), ["dir/b.bin", "dir/c"]);
  assert.equal(hex(await remote.read(2)), hex(files[2][1]));
  assert.equal(server.state.sent, 20 + 136 * 3 + 5000);
  assert.equal((await remote.read(1)).length, 0);
  assert.equal(hex(await remote.read(0)), hex(bytes("abc")));
  assert.equal(server.state.requests, 4);
  await assert.rejects(remote.read(3), RangeError);
});

test("a server that ignores Range is answered by its one whole response", async (t) => {
  const server = await served(t, new Map([["/p.kvl", pack]]), { ignoreRange: true });
  const remote = await openPackUrl(`${server.url}/p.kvl`);
  assert.equal(hex(await remote.read(2)), hex(files[2][1]));
  assert.equal(hex(await remote.read(0)), hex(bytes("abc")));
  assert.deepEqual([server.state.requests, server.state.sent], [1, pack.length]);
});

test("a pack changed on the server since it opened fails with PackError", async (t) => {
  const map = new Map([["/p.kvl", pack]]);
  const server = await served(t, map);
  const remote = await openPackUrl(`${server.url}/p.kvl`);
  ++server.state.version;
  await assert.rejects(remote.read(0), { name: "PackError", message: `the pack at ${server.url}/p.kvl changed on the server since it was opened` });
});

test("what is not a pack, or not there, fails with PackError", async (t) => {
  const server = await served(t, new Map([["/short", bytes("abc")], ["/empty", new Uint8Array(0)], ["/bad", pack.subarray(0, pack.length - 1)]]));
  const cases = [
    ["/short", "not a pack: the file is 3 bytes long, shorter than the 20-byte header"],
    ["/empty", "not a pack: the file is 0 bytes long, shorter than the 20-byte header"],
    ["/bad", `not a pack: the file is ${pack.length - 1} bytes long, FilesCount 3 and FilesSize 5003 make ${pack.length}`],
    ["/none", `the server answered 404 Not Found for ${server.url}/none`],
  ];
  for (const [path, message] of cases) await assert.rejects(openPackUrl(server.url + path), { name: "PackError", message }, path);
  assert.ok(PackError);
});
