// SPDX-License-Identifier: MIT
// The layout of a pack and the checks of its header and table, in the order
// and with the words of the library's reader: a 20-byte header, then one
// 136-byte entry per file (128 bytes of name, its size, its offset from the
// start of the content), then the content. Every integer is little-endian.
import { PackError } from "./errors.js";

export const HEADER_SIZE = 20;
export const ENTRY_SIZE = 136;
export const NAME_SIZE = 128;
export const MOST_ENTRIES = 0xffff;
export const MOST_CONTENT = 0xffffffff;

// A checked table: for entry i, where its name's bytes lie in the pack
// (nameAt, nameSize), its size and where its bytes start in the pack.
export interface Table {
  count: number;
  contentAt: number;
  nameSize: Uint16Array;
  size: Uint32Array;
  // Where each entry's bytes start, counted from the start of the pack.
  at: Float64Array;
}

export function entryAt(index: number): number {
  return HEADER_SIZE + ENTRY_SIZE * index;
}

function le16(b: Uint8Array, at: number): number {
  return b[at] | (b[at + 1] << 8);
}

function le32(b: Uint8Array, at: number): number {
  return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) + b[at + 3] * 0x1000000;
}

function invalid(text: string): PackError {
  return new PackError("not a pack: " + text);
}

function field(b: Uint8Array, at: number, name: string, must: number): void {
  const value = le32(b, at);
  if (value !== must) throw invalid(`${name} at offset ${at} is ${value}, must be ${must}`);
}

// The header's claims, checked against the length of the whole pack, before
// the table is touched, so that a header claiming more entries than the
// bytes hold is refused at once.
export function checkHeader(b: Uint8Array, length: number): { count: number; filesSize: number } {
  if (length < HEADER_SIZE) throw invalid(`the file is ${length} bytes long, shorter than the 20-byte header`);
  const arch = le16(b, 0);
  if (arch !== 32) throw invalid(`Arch at offset 0 is ${arch}, must be 32`);
  const count = le16(b, 10);
  const headSize = entryAt(count);
  field(b, 2, "FilesDataAddr", 10);
  field(b, 16, "FileListAddr", 16);
  field(b, 6, "FilesContentAddr", headSize);
  const filesSize = le32(b, 12);
  const claimed = headSize + filesSize;
  if (length !== claimed)
    throw invalid(`the file is ${length} bytes long, FilesCount ${count} and FilesSize ${filesSize} make ${claimed}`);
  return { count, filesSize };
}

// Checks every entry of the table that starts at byte 20 of b (b holds at
// least the header and the table), in table order, then the sum of sizes.
export function checkTable(b: Uint8Array, count: number, filesSize: number): Table {
  const contentAt = entryAt(count);
  const table: Table = {
    count,
    contentAt,
    nameSize: new Uint16Array(count),
    size: new Uint32Array(count),
    at: new Float64Array(count),
  };
  // Where the bytes lie on a 4-byte boundary, so do the entries (20 and 136
  // are multiples of 4), and the zeros after a name are checked four at a
  // time.
  const words = b.byteOffset % 4 === 0 ? new Uint32Array(b.buffer, b.byteOffset, contentAt >>> 2) : undefined;
  let next = 0; // where the next entry's bytes must start
  for (let i = 0; i < count; ++i) {
    const entry = entryAt(i);
    if (b[entry] === 0) throw invalid(`entry ${i} at offset ${entry} has an empty FileName`);
    let nameSize = 1;
    while (nameSize < NAME_SIZE && b[entry + nameSize] !== 0) ++nameSize;
    if (nonZeroAfter(b, words, entry + nameSize, entry + NAME_SIZE)) {
      let j = nameSize;
      while (b[entry + j] === 0) ++j;
      throw invalid(`entry ${i} at offset ${entry} has a byte after the end of its FileName, at offset ${entry + j}`);
    }
    const size = le32(b, entry + 128);
    const offset = le32(b, entry + 132);
    if (offset !== next) throw invalid(`entry ${i} at offset ${entry} has Offset ${offset}, must be ${next}`);
    table.nameSize[i] = nameSize;
    table.size[i] = size;
    table.at[i] = contentAt + offset;
    next += size;
  }
  if (next !== filesSize) throw invalid(`the entries' sizes add up to ${next}, FilesSize at offset 12 is ${filesSize}`);
  return table;
}

// Whether any byte of b from..to (to a multiple of 4) is not zero.
function nonZeroAfter(b: Uint8Array, words: Uint32Array | undefined, from: number, to: number): boolean {
  let i = from;
  if (words !== undefined) {
    for (; (i & 3) !== 0; ++i) if (b[i] !== 0) return true;
    for (let w = i >>> 2; w < to >>> 2; ++w) if (words[w] !== 0) return true;
    return false;
  }
  for (; i < to; ++i) if (b[i] !== 0) return true;
  return false;
}

export function putLe16(b: Uint8Array, at: number, value: number): void {
  b[at] = value & 0xff;
  b[at + 1] = (value >>> 8) & 0xff;
}

export function putLe32(b: Uint8Array, at: number, value: number): void {
  b[at] = value & 0xff;
  b[at + 1] = (value >>> 8) & 0xff;
  b[at + 2] = (value >>> 16) & 0xff;
  b[at + 3] = (value >>> 24) & 0xff;
}
