// SPDX-License-Identifier: MIT
// A web server of the tests' own on 127.0.0.1: it serves files from memory,
// with ranges (one per request), an ETag and a Last-Modified, or ignoring
// Range where asked, and counts what it sends. Stopped by close().
import { createServer } from "node:http";

const TYPES = { ".js": "text/javascript", ".html": "text/html", ".kvl": "application/octet-stream" };

export async function startServer(files, options = {}) {
  const state = { requests: 0, sent: 0, version: 1, ignoreRange: options.ignoreRange ?? false };
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    const body = files.get(path);
    ++state.requests;
    if (body === undefined) {
      response.writeHead(404).end();
      return;
    }
    const type = TYPES[path.slice(path.lastIndexOf("."))] ?? "application/octet-stream";
    const etag = `"v${state.version}"`;
    const headers = { "Content-Type": type, ETag: etag, "Last-Modified": new Date(state.version * 1e12).toUTCString(), "Accept-Ranges": "bytes" };
    const range = /^bytes=(\d+)-(\d+)$/.exec(request.headers.range ?? "");
    const ifRange = request.headers["if-range"];
    if (range === null || state.ignoreRange || (ifRange !== undefined && ifRange !== etag)) {
      state.sent += body.length;
      response.writeHead(200, { ...headers, "Content-Length": body.length }).end(body);
      return;
    }
    const from = Number(range[1]);
    const to = Math.min(Number(range[2]), body.length - 1);
    if (from >= body.length) {
      response.writeHead(416, { ...headers, "Content-Range": `bytes */${body.length}` }).end();
      return;
    }
    const part = body.subarray(from, to + 1);
    state.sent += part.length;
    response.writeHead(206, { ...headers, "Content-Range": `bytes ${from}-${to}/${body.length}`, "Content-Length": part.length }).end(part);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    state,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
