// SPDX-License-Identifier: MIT
// In a real browser: headless Chromium (the system's, driven by
// playwright-core; nothing downloaded) opens a page of the test's own server
// on 127.0.0.1 that imports the ES module build, opens a pack made by
// kvlpack with openPack (from fetch) and with openPackUrl (by ranges), and
// shows an image entry in an <img> from a Blob of its view; the page's
// results and the decoded pixels are checked. The server and the browser
// are stopped on every path out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { delimiter, join } from "node:path";
import { deflateSync } from "node:zlib";

import { chromium } from "playwright-core";

import { freshFolder, packedByKvlpack, root } from "./support.mjs";
import { startServer } from "./server.mjs";

// The browser: KVL_CHROMIUM, or the first chromium on PATH (Debian's is
// /usr/bin/chromium).
const chromiumPath =
  process.env.KVL_CHROMIUM ??
  (process.env.PATH ?? "").split(delimiter).map((dir) => join(dir, "chromium")).find((path) => existsSync(path)) ??
  "/usr/bin/chromium";
// The ES module build the page imports: this folder's, or an installed one's.
const esm = process.env.KVL_ESM_DIR ?? join(root, "JavaScript", "dist", "esm");

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; ++k) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

// A 2 x 2 RGBA image: red, green / blue, half-transparent white.
const PIXELS = [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128];

function png() {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(2, 0);
  header.writeUInt32BE(2, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.from([0, ...PIXELS.slice(0, 8), 0, ...PIXELS.slice(8)]);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

const PAGE = `<!doctype html><meta charset="utf-8"><body><script type="module">
import { openPack, openPackUrl } from "/kvlpack/index.js";
async function pixels(view) {
  const image = document.createElement("img");
  image.src = URL.createObjectURL(new Blob([view], { type: "image/png" }));
  document.body.append(image);
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(image, 0, 0);
  return [image.naturalWidth, image.naturalHeight, ...context.getImageData(0, 0, canvas.width, canvas.height).data];
}
try {
  const buffer = await (await fetch("/p.kvl")).arrayBuffer();
  const pack = openPack(buffer);
  const remote = await openPackUrl("/p.kvl");
  const texts = [];
  for (let i = 0; i < pack.count; ++i) texts.push(Array.from(pack.view(i)).join(","), Array.from(await remote.read(i)).join(","));
  const image = pack.find("images/dot.png");
  window.results = {
    names: pack.names(), remoteNames: remote.names(), sizes: pack.names().map((_, i) => pack.size(i)),
    sameBuffer: pack.view(0).buffer === buffer, texts, list: remote.list("images"),
    pixels: await pixels(pack.view(image)), remotePixels: await pixels(await remote.read(image)),
  };
} catch (error) {
  window.results = { error: String(error) };
}
</script>`;

test("a page in headless Chromium reads a pack made by kvlpack, and shows its image", async (t) => {
  const folder = freshFolder(t);
  writeFileSync(join(folder, "a.txt"), "abc");
  mkdirSync(join(folder, "images"));
  writeFileSync(join(folder, "images", "dot.png"), png());
  const withFolder = packedByKvlpack(folder, ["a.txt", "images/dot.png", "a.txt"]);

  const files = new Map([["/", Buffer.from(PAGE)], ["/index.html", Buffer.from(PAGE)], ["/p.kvl", withFolder]]);
  for (const name of readdirSync(esm)) files.set(`/kvlpack/${name}`, readFileSync(join(esm, name)));
  const server = await startServer(files);
  t.after(() => server.close());
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true });
  t.after(() => browser.close());

  const page = await browser.newPage();
  await page.goto(`${server.url}/index.html`);
  await page.waitForFunction(() => window.results !== undefined);
  const results = await page.evaluate(() => window.results);
  const expectedPixels = [2, 2, ...PIXELS];
  assert.deepEqual(results, {
    names: ["a.txt", "images/dot.png", "a.txt"],
    remoteNames: ["a.txt", "images/dot.png", "a.txt"],
    sizes: [3, png().length, 3],
    sameBuffer: true,
    texts: ["97,98,99", "97,98,99", [...png()].join(","), [...png()].join(","), "97,98,99", "97,98,99"],
    list: ["images/dot.png"],
    pixels: expectedPixels,
    remotePixels: expectedPixels,
  });
});
