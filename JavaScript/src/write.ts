// SPDX-License-Identifier: MIT
// Writing a pack: the rules an entry must meet, with the library's words for
// each refusal, and the header and table kvlpack writes for the entries.
import { PackError } from "./errors.js";
import { MOST_CONTENT, MOST_ENTRIES, NAME_SIZE, entryAt, putLe16, putLe32 } from "./format.js";
import { nameBytesOf } from "./lookup.js";

const decoder = new TextDecoder("utf-8", { ignoreBOM: true });

// The entries gathered so far, each checked as it is added.
export class Gatherer {
  readonly names: Uint8Array[] = [];
  readonly sizes: number[] = [];
  total = 0;

  add(name: string | Uint8Array, size: number): void {
    const bytes = nameBytesOf(name);
    let broken: string | undefined;
    if (bytes.length === 0) broken = "the name is empty";
    else if (bytes.length > NAME_SIZE) broken = "the name is longer than 128 bytes";
    else if (bytes.indexOf(0) >= 0) broken = "the name holds a zero byte";
    else if (this.names.length === MOST_ENTRIES) broken = "the pack holds 65535 entries, the most it can";
    if (broken !== undefined) throw new PackError(broken);
    const shown = decoder.decode(bytes);
    if (size > MOST_CONTENT) throw new PackError(`'${shown}' is too large, entries must be under 4 GiB`);
    if (this.total + size > MOST_CONTENT)
      throw new PackError(`'${shown}' makes the pack too large, all entries together must be under 4 GiB`);
    // Copied, so that a caller changing its array later changes nothing here.
    this.names.push(bytes.slice());
    this.sizes.push(size);
    this.total += size;
  }

  // The header and the table, as kvlpack writes them.
  head(): Uint8Array {
    const count = this.names.length;
    const head = new Uint8Array(entryAt(count));
    putLe16(head, 0, 32);
    putLe32(head, 2, 10);
    putLe32(head, 6, entryAt(count));
    putLe16(head, 10, count);
    putLe32(head, 12, this.total);
    putLe32(head, 16, 16);
    let offset = 0;
    for (let i = 0; i < count; ++i) {
      const at = entryAt(i);
      head.set(this.names[i], at);
      putLe32(head, at + 128, this.sizes[i]);
      putLe32(head, at + 132, offset);
      offset += this.sizes[i];
    }
    return head;
  }
}

export function contentOf(bytes: unknown): Uint8Array {
  if (bytes instanceof Uint8Array) return bytes;
  throw new TypeError("an entry's content is a Uint8Array");
}

/**
 * The very bytes kvlpack writes for these names and contents, in this order.
 * An entry that breaks a rule of the format throws PackError.
 */
export function packBytes(entries: Iterable<[string | Uint8Array, Uint8Array]>): Uint8Array {
  const gathered = new Gatherer();
  const contents: Uint8Array[] = [];
  for (const [name, bytes] of entries) {
    const content = contentOf(bytes);
    gathered.add(name, content.length);
    contents.push(content);
  }
  const head = gathered.head();
  let out: Uint8Array;
  try {
    out = new Uint8Array(head.length + gathered.total);
  } catch {
    throw new PackError("there is not enough memory");
  }
  out.set(head, 0);
  let at = head.length;
  for (const content of contents) {
    out.set(content, at);
    at += content.length;
  }
  return out;
}

