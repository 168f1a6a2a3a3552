// SPDX-License-Identifier: MIT
// Finding names and listing folders, as the library does: an index of the
// names for each way of comparing them, and one of the folders the names
// imply, each built the first time it is asked for.
//
// A name is compared by its bytes. Under { separators: true } a '\' is taken
// for '/'; under { case: true } an ASCII capital for its small letter.
// Folding stops at ASCII, as the library's does.
import { NAME_SIZE, entryAt } from "./format.js";

export interface Match {
  separators?: boolean;
  case?: boolean;
}

const SEPARATORS = 1;
const CASE = 2;

export function matchBits(match: Match | undefined): number {
  if (match === undefined || match === null) return 0;
  return (match.separators ? SEPARATORS : 0) | (match.case ? CASE : 0);
}

function fold(c: number, bits: number): number {
  if ((bits & SEPARATORS) !== 0 && c === 0x5c) return 0x2f;
  if ((bits & CASE) !== 0 && c >= 0x41 && c <= 0x5a) return c + 0x20;
  return c;
}

// The bytes from..to of b as bits compares them, as a string of one char
// per byte, the key of a Map.
function key(b: Uint8Array, from: number, to: number, bits: number): string {
  let s = "";
  for (let i = from; i < to; ++i) s += String.fromCharCode(fold(b[i], bits));
  return s;
}

// FNV-1a over the bytes as compared, its high bits folded into the low
// ones, which pick the slot.
function hash(b: Uint8Array, from: number, to: number, bits: number): number {
  let h = 0x811c9dc5;
  for (let i = from; i < to; ++i) h = Math.imul(h ^ fold(b[i], bits), 0x01000193);
  return (h ^ (h >>> 16)) >>> 0;
}

const encoder = new TextEncoder();

// Room for the UTF-8 of any string of at most 128 UTF-16 units, which a
// lookup encodes into without taking new memory; a longer string is longer
// than any stored name.
const scratch = new Uint8Array(3 * NAME_SIZE);
const TOO_LONG = new Uint8Array(NAME_SIZE + 1);

// A name given by the caller as the bytes the pack would store. A string's
// bytes are only good until the next call.
export function lookupBytesOf(name: string | Uint8Array): Uint8Array {
  if (typeof name !== "string") return nameBytesOf(name);
  if (name.length > NAME_SIZE) return TOO_LONG;
  return scratch.subarray(0, encoder.encodeInto(name, scratch).written);
}

// A name given by the caller as the bytes the pack would store.
export function nameBytesOf(name: string | Uint8Array): Uint8Array {
  if (typeof name === "string") return encoder.encode(name);
  if (name instanceof Uint8Array) return name;
  throw new TypeError("a name is a string or a Uint8Array");
}

// A folder found in the names: the folder it lies in, and where its path is
// spelled, the first `end` bytes of the name of entry `entry` (the first
// entry in it or below it), its last component starting at `start`.
interface Folder {
  parent: number;
  entry: number;
  end: number;
  // Each child in table order: an entry, or -1 - a folder's number.
  children: number[];
}

interface Folders {
  folders: Folder[];
  slots: Map<string, number>;
}

function isSeparator(c: number, bits: number): boolean {
  return c === 0x2f || ((bits & SEPARATORS) !== 0 && c === 0x5c);
}

// The components of the bytes from..to of b as [start, end] pairs, passing
// over empty and "." ones.
function split(b: Uint8Array, from: number, to: number, bits: number): number[] {
  const parts: number[] = [];
  for (let i = from; i < to; ++i) {
    const start = i;
    while (i < to && !isSeparator(b[i], bits)) ++i;
    if (i > start && !(i - start === 1 && b[start] === 0x2e)) parts.push(start, i);
  }
  return parts;
}

// The names of a pack's table: `table` holds the header and the table, the
// name of entry i in its nameSize[i] bytes at 20 + 136 * i.
export class Names {
  private readonly indexes: (Int32Array | undefined)[] = [];
  private readonly folderIndexes: (Folders | undefined)[] = [];

  constructor(
    readonly table: Uint8Array,
    readonly nameSize: Uint16Array,
  ) {}

  get count(): number {
    return this.nameSize.length;
  }

  nameAt(index: number): Uint8Array {
    const at = entryAt(index);
    return this.table.subarray(at, at + this.nameSize[index]);
  }

  // A flat table over the distinct names as bits compares them, probed
  // linearly, with at least twice as many slots as entries, each slot
  // holding entry + 1 of the last entry of its name (0 for an empty slot).
  private index(bits: number): Int32Array {
    let slots = this.indexes[bits];
    if (slots === undefined) {
      let size = 2;
      while (size < 2 * this.count) size *= 2;
      slots = new Int32Array(size);
      // In table order, so that each slot ends holding the last entry of its name.
      for (let i = 0; i < this.count; ++i) {
        const at = entryAt(i);
        slots[this.slotOf(slots, this.table, at, at + this.nameSize[i], bits)] = i + 1;
      }
      this.indexes[bits] = slots;
    }
    return slots;
  }

  // The slot of the name in b from..to, or the empty slot where it would go.
  private slotOf(slots: Int32Array, b: Uint8Array, from: number, to: number, bits: number): number {
    const mask = slots.length - 1;
    const size = to - from;
    let slot = hash(b, from, to, bits) & mask;
    for (; slots[slot] !== 0; slot = (slot + 1) & mask) {
      const entry = slots[slot] - 1;
      if (this.nameSize[entry] !== size) continue;
      const at = entryAt(entry);
      let i = 0;
      if (bits === 0) while (i < size && this.table[at + i] === b[from + i]) ++i;
      else while (i < size && fold(this.table[at + i], bits) === fold(b[from + i], bits)) ++i;
      if (i === size) break;
    }
    return slot;
  }

  // The last entry of that name, the very bytes first, then as bits
  // compares them; -1 when none.
  find(name: Uint8Array, bits: number): number {
    if (name.length === 0 || name.length > NAME_SIZE || name.indexOf(0) >= 0) return -1;
    const exact = this.index(0);
    const found = exact[this.slotOf(exact, name, 0, name.length, 0)] - 1;
    if (found >= 0 || bits === 0) return found;
    const folded = this.index(bits);
    return folded[this.slotOf(folded, name, 0, name.length, bits)] - 1;
  }

  private folderIndex(bits: number): Folders {
    let index = this.folderIndexes[bits];
    if (index !== undefined) return index;
    index = { folders: [{ parent: 0, entry: 0, end: 0, children: [] }], slots: new Map() };
    for (let i = 0; i < this.count; ++i) {
      const at = entryAt(i);
      const size = this.nameSize[i];
      const parts = split(this.table, at, at + size, bits);
      if (parts.length === 0) continue;
      // A name that ends in a separator (or in "."), after its last
      // component, names a folder.
      const file = parts[parts.length - 1] === at + size;
      const folders = (file ? parts.length - 2 : parts.length) / 2;
      let parent = 0;
      for (let k = 0; k < folders; ++k) {
        const slot = parent + "/" + key(this.table, parts[2 * k], parts[2 * k + 1], bits);
        let folder = index.slots.get(slot);
        if (folder === undefined) {
          folder = index.folders.length;
          index.folders.push({ parent, entry: i, end: parts[2 * k + 1] - at, children: [] });
          index.folders[parent].children.push(-1 - folder);
          index.slots.set(slot, folder);
        }
        parent = folder;
      }
      if (file) index.folders[parent].children.push(i);
    }
    this.folderIndexes[bits] = index;
    return index;
  }

  // What lies directly in the folder, as [name bytes, entry or -1 for a
  // folder] pairs, or undefined when no name implies that folder or it holds
  // nothing.
  list(path: Uint8Array, bits: number): [Uint8Array, number][] | undefined {
    if (path.length > NAME_SIZE) return undefined;
    const index = this.folderIndex(bits);
    const parts = split(path, 0, path.length, bits);
    let folder = 0;
    for (let k = 0; k < parts.length; k += 2) {
      const found = index.slots.get(folder + "/" + key(path, parts[k], parts[k + 1], bits));
      if (found === undefined) return undefined;
      folder = found;
    }
    const children = index.folders[folder].children;
    if (children.length === 0) return undefined;
    return children.map((child): [Uint8Array, number] => {
      if (child >= 0) return [this.nameAt(child), child];
      const below = index.folders[-1 - child];
      const at = entryAt(below.entry);
      return [this.table.subarray(at, at + below.end), -1];
    });
  }
}
