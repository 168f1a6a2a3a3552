// SPDX-License-Identifier: MIT
// kvlpack: reading packs in place, from memory or from a web server, and
// writing kvlpack's bytes, in Node and in browsers alike.
export { PackError } from "./errors.js";
export { openPack, Pack } from "./pack.js";
export type { Match } from "./lookup.js";
export { openPackUrl, RemotePack } from "./remote.js";
export { packBytes } from "./write.js";
