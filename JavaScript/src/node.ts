// SPDX-License-Identifier: MIT
// Packs as files, in Node: a pack file read once into one buffer, and a pack
// written as kvlpack writes out.kvl: into a hidden temporary file beside the
// path, synced, renamed over it, the folder synced; after any failure the
// path is as it was and nothing is left beside it.
import { constants, promises as fs } from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";

import { PackError } from "./errors.js";
import { Pack, openPack } from "./pack.js";
import { Gatherer, contentOf } from "./write.js";

export { PackError } from "./errors.js";

/** Reads the pack file at `file` into one buffer and opens it as openPack does. */
export async function openPackFile(file: string): Promise<Pack> {
  return openPack(await fs.readFile(file));
}

/** An entry's content: bytes in memory, or a file read when the pack is written. */
export type EntryContent = Uint8Array | { file: string };

// The buffer a file's bytes go through: memory does not grow with the content.
const COPY_SIZE = 1 << 20;

// The system's words for the failures a write meets, as the library gives them.
const REASONS: Record<string, string> = {
  EACCES: "Permission denied",
  EPERM: "Operation not permitted",
  ENOENT: "No such file or directory",
  ENOTDIR: "Not a directory",
  EISDIR: "Is a directory",
  ENOSPC: "No space left on device",
  EDQUOT: "Disk quota exceeded",
  EROFS: "Read-only file system",
  EIO: "Input/output error",
  EFBIG: "File too large",
  ELOOP: "Too many levels of symbolic links",
  ENAMETOOLONG: "File name too long",
};

function reason(error: unknown): string {
  const code = (error as NodeJS.ErrnoException | undefined)?.code;
  return (code !== undefined && REASONS[code]) || (error instanceof Error ? error.message : String(error));
}

type Source = { bytes: Uint8Array } | { file: string };

async function copyFile(out: fs.FileHandle, file: string, size: number, buffer: Uint8Array): Promise<void> {
  let input: fs.FileHandle;
  try {
    input = await fs.open(file, constants.O_RDONLY);
  } catch {
    throw new PackError(`'${file}' can not be opened`);
  }
  try {
    let left = size;
    while (left > 0) {
      const want = Math.min(left, buffer.length);
      const { bytesRead } = await input.read(buffer, 0, want, null);
      if (bytesRead === 0)
        throw new PackError(
          `'${file}' can not be read whole: it is shorter than when it was added, or a read failed`,
        );
      await writeAll(out, buffer.subarray(0, bytesRead));
      left -= bytesRead;
    }
    // One byte past the end, to make sure the file has not grown.
    const { bytesRead } = await input.read(buffer, 0, 1, null);
    if (bytesRead !== 0) throw new PackError(`'${file}' is longer than when it was added`);
  } finally {
    await input.close();
  }
}

async function writeAll(out: fs.FileHandle, bytes: Uint8Array): Promise<void> {
  let done = 0;
  while (done < bytes.length) {
    const { bytesWritten } = await out.write(bytes, done, bytes.length - done);
    done += bytesWritten;
  }
}

// A hidden name beside the final file, ".NAME.XXXXXX", not taken yet.
function temporaryBeside(final: string): string {
  const suffix = randomBytes(6).toString("base64url").slice(0, 6);
  return path.join(path.dirname(final), `.${path.basename(final)}.${suffix}`);
}

/**
 * Writes the pack of these entries to `file`, replacing it as kvlpack
 * replaces out.kvl. An entry's content is bytes, or `{ file }`, a file whose
 * size is taken now and which is read when the pack is written. An entry
 * that breaks a rule, or a failure to write, throws PackError, and `file` is
 * then as it was.
 */
export async function writePack(file: string, entries: Iterable<[string | Uint8Array, EntryContent]>): Promise<void> {
  const gathered = new Gatherer();
  const sources: Source[] = [];
  for (const [name, content] of entries) {
    if (content instanceof Uint8Array) {
      gathered.add(name, content.length);
      sources.push({ bytes: content });
      continue;
    }
    const source = (content as { file?: unknown } | null)?.file;
    if (typeof source !== "string") throw new TypeError("an entry's content is a Uint8Array or { file: string }");
    let size: number;
    try {
      const stat = await fs.stat(source);
      if (!stat.isFile()) throw new Error("not a file");
      await fs.access(source, constants.R_OK);
      size = stat.size;
    } catch {
      throw new PackError(`'${source}' is not a regular file that can be read`);
    }
    gathered.add(name, size);
    sources.push({ file: source });
  }

  // Where the path is a link, the file it leads to is replaced, as kvlpack does.
  let final = file;
  try {
    final = await fs.realpath(file);
  } catch {
    // A path that does not exist yet is written as named.
  }
  let mode = 0o666;
  let replacing = false;
  try {
    const stat = await fs.stat(final);
    if (stat.isDirectory()) throw Object.assign(new Error("is a folder"), { code: "EISDIR" });
    await fs.access(final, constants.W_OK);
    mode = stat.mode & 0o7777;
    replacing = true;
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code !== "ENOENT")
      throw new PackError(`'${file}' can not be written: ${reason(error)}`);
  }

  const temporary = temporaryBeside(final);
  let out: fs.FileHandle | undefined;
  try {
    out = await fs.open(temporary, "wx", replacing ? 0o600 : 0o666);
  } catch (error) {
    throw new PackError(`'${file}' can not be written: ${reason(error)}`);
  }
  let placed = false;
  try {
    await writeAll(out, gathered.head());
    // Small contents are gathered into the buffer, so that many go out in
    // one write; a content that does not fit goes out from where it lies.
    const buffer = new Uint8Array(COPY_SIZE);
    let used = 0;
    for (let i = 0; i < sources.length; ++i) {
      const source = sources[i];
      if ("bytes" in source && used + source.bytes.length <= buffer.length) {
        buffer.set(contentOf(source.bytes), used);
        used += source.bytes.length;
        continue;
      }
      await writeAll(out, buffer.subarray(0, used));
      used = 0;
      if ("bytes" in source) await writeAll(out, contentOf(source.bytes));
      else await copyFile(out, source.file, gathered.sizes[i], buffer);
    }
    await writeAll(out, buffer.subarray(0, used));
    if (replacing) await out.chmod(mode);
    await out.sync();
    await out.close();
    out = undefined;
    await fs.rename(temporary, final);
    placed = true;
    await syncFolder(path.dirname(final));
  } catch (error) {
    if (error instanceof PackError) throw error;
    throw new PackError(`'${file}' can not be saved: ${reason(error)}`);
  } finally {
    if (out !== undefined) await out.close().catch(() => undefined);
    if (!placed) await fs.rm(temporary, { force: true }).catch(() => undefined);
  }
}

// Syncs a folder, so that a rename in it is on disk; a system whose folders
// cannot be opened (Windows) has nothing to sync.
async function syncFolder(folder: string): Promise<void> {
  let handle: fs.FileHandle;
  try {
    handle = await fs.open(folder, constants.O_RDONLY);
  } catch {
    return;
  }
  try {
    await handle.sync().catch((error: NodeJS.ErrnoException) => {
      if (error.code !== "EINVAL" && error.code !== "EPERM" && error.code !== "EISDIR") throw error;
    });
  } finally {
    await handle.close();
  }
}
