// SPDX-License-Identifier: MIT
// A pack in memory: its header and whole table checked when it opens, then
// every entry handed out as a view of the caller's own bytes.
import { PackError } from "./errors.js";
import { HEADER_SIZE, Table, checkHeader, checkTable } from "./format.js";
import { Match, Names, matchBits, nameBytesOf } from "./lookup.js";

const decoder = new TextDecoder("utf-8", { ignoreBOM: true });

function folderText(folder: string | Uint8Array): string {
  return typeof folder === "string" ? folder : decoder.decode(folder);
}

// What a pack in memory and a pack on a server both have: names, sizes,
// lookups and listings, over a checked table.
export class Listing {
  /** @internal */
  protected readonly names_: Names;
  /** @internal */
  protected readonly table_: Table;

  /** @internal */
  constructor(table: Uint8Array, checked: Table) {
    this.table_ = checked;
    this.names_ = new Names(table, checked.nameSize);
  }

  /** The number of entries, duplicates included. */
  get count(): number {
    return this.table_.count;
  }

  /** @internal */
  protected checked(index: number): number {
    if (!Number.isInteger(index) || index < 0 || index >= this.table_.count)
      throw new RangeError(`there is no entry ${index}: the pack holds ${this.table_.count}`);
    return index;
  }

  /** The stored name of entry `index`, decoded as UTF-8 (bytes that are not UTF-8 become U+FFFD). */
  name(index: number): string {
    return decoder.decode(this.names_.nameAt(this.checked(index)));
  }

  /** The stored name of entry `index`, its bytes as stored (a copy). */
  nameBytes(index: number): Uint8Array {
    return this.names_.nameAt(this.checked(index)).slice();
  }

  /** The size in bytes of entry `index`. */
  size(index: number): number {
    return this.table_.size[this.checked(index)];
  }

  /** Every stored name, in table order. */
  names(): string[] {
    const out: string[] = new Array(this.count);
    for (let i = 0; i < this.count; ++i) out[i] = decoder.decode(this.names_.nameAt(i));
    return out;
  }

  [Symbol.iterator](): IterableIterator<string> {
    return this.names()[Symbol.iterator]();
  }

  /**
   * The last entry stored under `name` (a string is taken as its UTF-8
   * bytes), or -1. With a match, the very bytes first, then the last entry
   * whose name matches: '\' taken for '/' under `separators`, ASCII letters
   * in either case alike under `case`.
   */
  find(name: string | Uint8Array, match?: Match): number {
    return this.names_.find(name, matchBits(match));
  }

  /**
   * What lies directly in `folder` ("" is the top): each file's stored
   * name, and each folder below as its path and "/", in the library's order.
   * A folder that is not in the pack throws PackError.
   */
  list(folder: string | Uint8Array, match?: Match): string[] {
    const found = this.names_.list(nameBytesOf(folder), matchBits(match));
    if (found === undefined) throw new PackError(`folder '${folderText(folder)}' is not in the pack`);
    return found.map(([name, entry]) => decoder.decode(name) + (entry < 0 ? "/" : ""));
  }
}

function asBytes(bytes: Uint8Array | ArrayBuffer): Uint8Array {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  // An ArrayBuffer of another realm (a worker, a frame, a vm context).
  if (Object.prototype.toString.call(bytes) === "[object ArrayBuffer]") return new Uint8Array(bytes as ArrayBuffer);
  throw new TypeError("openPack takes a Uint8Array or an ArrayBuffer");
}

/** A pack in memory, opened by openPack: every entry is a view of its bytes. */
export class Pack extends Listing {
  /** @internal */
  private readonly bytes_: Uint8Array;

  /** @internal */
  constructor(bytes: Uint8Array, checked: Table) {
    super(bytes.subarray(0, checked.contentAt), checked);
    this.bytes_ = bytes;
  }

  /** The bytes of entry `index`, a view of the bytes given to openPack: nothing is copied. */
  view(index: number): Uint8Array {
    const i = this.checked(index);
    const at = this.table_.at[i];
    return this.bytes_.subarray(at, at + this.table_.size[i]);
  }
}

/** Checks the header and the whole table of a pack, and opens it in place. */
export function openPack(bytes: Uint8Array | ArrayBuffer): Pack {
  const b = asBytes(bytes);
  const { count, filesSize } = checkHeader(b.subarray(0, HEADER_SIZE), b.length);
  return new Pack(b, checkTable(b, count, filesSize));
}

// A pack of no entries, held for the life of the module (exported so that
// the engine keeps it; the package does not export it). When the last
// object of a shape is freed, the engine forgets that shape and throws away
// the code it made fast for it; while this one lives, a program that opens
// a pack after freeing the one before does not start slow again.
/** @internal */
export const held = new Pack(new Uint8Array(HEADER_SIZE), checkTable(new Uint8Array(HEADER_SIZE), 0, 0));
