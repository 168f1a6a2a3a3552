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

// A name the exact index is asked about, or one of the table's being put
// in: its bytes four to a word, little-endian, the zeros after it filling
// its last word, as the table holds a name and the zeros after it.
const asked = new Uint32Array(NAME_SIZE / 4);

// Puts a string of ASCII alone into `asked`, from its char codes (which
// are its UTF-8 bytes); false when it holds a char past ASCII.
function askAscii(name: string): boolean {
  const size = name.length;
  const whole = size & ~3;
  let all = 0; // every char code, or'ed
  let i = 0;
  for (; i < whole; i += 4) {
    const c0 = name.charCodeAt(i);
    const c1 = name.charCodeAt(i + 1);
    const c2 = name.charCodeAt(i + 2);
    const c3 = name.charCodeAt(i + 3);
    all |= c0 | c1 | c2 | c3;
    asked[i >>> 2] = c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
  }
  if (i < size) {
    let word = 0;
    for (let k = 0; i + k < size; ++k) {
      const c = name.charCodeAt(i + k);
      all |= c;
      word |= c << (8 * k);
    }
    asked[i >>> 2] = word;
  }
  return all < 0x80;
}

// Puts the size bytes of b from `from` into `asked`.
function askBytes(b: Uint8Array, from: number, size: number): void {
  for (let i = 0; i < size; i += 4) {
    let word = b[from + i];
    if (i + 1 < size) word |= b[from + i + 1] << 8;
    if (i + 2 < size) word |= b[from + i + 2] << 16;
    if (i + 3 < size) word |= b[from + i + 3] << 24;
    asked[i >>> 2] = word;
  }
}

// The hash of the name in `asked`, of size bytes: FNV-1a taking a word at
// a time, then mixed so that every bit of the name reaches the low bits
// that pick the slot.
function hashAsked(size: number): number {
  let h = 0x811c9dc5;
  const words = (size + 3) >>> 2;
  for (let w = 0; w < words; ++w) h = Math.imul(h ^ asked[w], 0x01000193);
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  return (h ^ (h >>> 16)) >>> 0;
}

// The table as 32-bit words when those read as its little-endian words: on
// a little-endian machine, the table starting on a 4-byte boundary.
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function wordsOf(table: Uint8Array): Uint32Array | undefined {
  if (!littleEndian || table.byteOffset % 4 !== 0) return undefined;
  return new Uint32Array(table.buffer, table.byteOffset, table.length >>> 2);
}

// The slots of a flat table for count names: a power of two, at least twice count.
function slotCount(count: number): number {
  let size = 2;
  while (size < 2 * count) size *= 2;
  return size;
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

  // The index of the very bytes: a flat table probed linearly, with at
  // least twice as many slots as entries, each slot holding entry + 1 of the
  // last entry of its name (0 for an empty slot), and each entry's hash kept
  // so that a probe compares names only when the hashes agree.
  // (Each field is set from the start, so that every Names has one shape
  // and code made fast for one is not thrown away when that one is freed.)
  private exactSlots: Int32Array | undefined = undefined;
  private exactHashes: Uint32Array | undefined = undefined;
  // The table as words, where it can be read so.
  private words: Uint32Array | undefined = undefined;

  private exactIndex(): Int32Array {
    return this.exactSlots ?? this.buildExactIndex();
  }

  // (Apart from exactIndex, so that the code made fast for finding does
  // not hold the building, which runs once.)
  private buildExactIndex(): Int32Array {
    const count = this.count;
    const slots = new Int32Array(slotCount(count));
    this.exactHashes = new Uint32Array(count);
    this.words = wordsOf(this.table);
    const words = this.words;
    // In table order, so that each slot ends holding the last entry of its name.
    for (let i = 0; i < count; ++i) {
      const at = entryAt(i);
      const size = this.nameSize[i];
      if (words !== undefined) for (let w = 0, from = at >>> 2; w < (size + 3) >>> 2; ++w) asked[w] = words[from + w];
      else askBytes(this.table, at, size);
      const h = hashAsked(size);
      this.exactHashes[i] = h;
      slots[this.slotOfAsked(slots, h, size)] = i + 1;
    }
    this.exactSlots = slots;
    return slots;
  }

  // The slot of the name in `asked`, of size bytes and hash h, in the exact
  // index being built or built, or the empty slot where it would go.
  private slotOfAsked(slots: Int32Array, h: number, size: number): number {
    const hashes = this.exactHashes as Uint32Array;
    const words = this.words;
    const mask = slots.length - 1;
    let slot = h & mask;
    for (; slots[slot] !== 0; slot = (slot + 1) & mask) {
      const entry = slots[slot] - 1;
      if (hashes[entry] !== h || this.nameSize[entry] !== size) continue;
      const at = entryAt(entry);
      let i = 0;
      if (words !== undefined) {
        const from = at >>> 2;
        const count = (size + 3) >>> 2;
        while (i < count && words[from + i] === asked[i]) ++i;
        if (i === count) break;
      } else {
        while (i < size && this.table[at + i] === ((asked[i >>> 2] >>> (8 * (i & 3))) & 0xff)) ++i;
        if (i === size) break;
      }
    }
    return slot;
  }

  // Puts the name asked for into `asked`, giving its size in bytes, or -1
  // when it can name no entry: empty, longer than 128 bytes, or holding a
  // zero. A string's UTF-8 is never shorter than the string, and a string
  // of ASCII alone is taken from its char codes, not encoded.
  private ask(name: string | Uint8Array): number {
    if (typeof name === "string") {
      if (name.length === 0 || name.length > NAME_SIZE) return -1;
      if (askAscii(name)) return name.indexOf("\0") >= 0 ? -1 : name.length;
    }
    const bytes = lookupBytesOf(name);
    if (bytes.length === 0 || bytes.length > NAME_SIZE || bytes.indexOf(0) >= 0) return -1;
    askBytes(bytes, 0, bytes.length);
    return bytes.length;
  }

  // A flat table over the distinct names as bits compares them, probed
  // linearly, with at least twice as many slots as entries, each slot
  // holding entry + 1 of the last entry of its name (0 for an empty slot).
  private index(bits: number): Int32Array {
    let slots = this.indexes[bits];
    if (slots === undefined) {
      slots = new Int32Array(slotCount(this.count));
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
      while (i < size && fold(this.table[at + i], bits) === fold(b[from + i], bits)) ++i;
      if (i === size) break;
    }
    return slot;
  }

  // The last entry of that name, the very bytes first, then as bits
  // compares them; -1 when none.
  find(name: string | Uint8Array, bits: number): number {
    const exact = this.exactIndex(); // first, as building it takes `asked`
    const size = this.ask(name);
    if (size < 0) return -1;
    const found = exact[this.slotOfAsked(exact, hashAsked(size), size)] - 1;
    if (found >= 0 || bits === 0) return found;
    const bytes = lookupBytesOf(name);
    const folded = this.index(bits);
    return folded[this.slotOf(folded, bytes, 0, bytes.length, bits)] - 1;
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
