// SPDX-License-Identifier: MIT
// A pack on a web server, read through fetch with HTTP range requests:
// opening fetches the header, then the table, never the content; each entry
// is fetched alone when it is read. A server that ignores Range answers with
// the whole file, which is then kept and opened as openPack opens bytes.
import { PackError } from "./errors.js";
import { HEADER_SIZE, Table, checkHeader, checkTable, entryAt } from "./format.js";
import { Listing, Pack } from "./pack.js";

// What the server said of the file, so that a later answer from another
// version of it is refused rather than mixed with the first.
interface Version {
  length: number;
  etag: string | null;
  lastModified: string | null;
}

function changed(url: string): PackError {
  return new PackError(`the pack at ${url} changed on the server since it was opened`);
}

// The total length in a Content-Range ("bytes 0-19/295", "bytes */3").
function totalOf(response: Response): number | undefined {
  const range = response.headers.get("Content-Range");
  const found = range === null ? null : /^bytes (?:\d+-\d+|\*)\/(\d+)$/.exec(range.trim());
  return found === null ? undefined : Number(found[1]);
}

function versionOf(response: Response, length: number): Version {
  return { length, etag: response.headers.get("ETag"), lastModified: response.headers.get("Last-Modified") };
}

function sameVersion(a: Version, b: Version): boolean {
  return (
    a.length === b.length &&
    (a.etag === null || b.etag === null || a.etag === b.etag) &&
    (a.lastModified === null || b.lastModified === null || a.lastModified === b.lastModified)
  );
}

async function request(
  url: string,
  init: RequestInit | undefined,
  from: number,
  to: number,
  version?: Version,
): Promise<Response> {
  const headers = new Headers(init?.headers);
  headers.set("Range", `bytes=${from}-${to - 1}`);
  // A strong ETag, or else the date, makes the server send the whole new
  // file rather than a part of it when the file has changed.
  if (version?.etag && !version.etag.startsWith("W/")) headers.set("If-Range", version.etag);
  else if (version?.lastModified) headers.set("If-Range", version.lastModified);
  const response = await fetch(url, { ...init, headers });
  if (response.status !== 200 && response.status !== 206 && response.status !== 416) {
    await response.body?.cancel();
    throw new PackError(`the server answered ${response.status} ${response.statusText} for ${url}`.trimEnd());
  }
  return response;
}

// The bytes from..to of the version opened, from a 206 answer.
async function part(url: string, response: Response, from: number, to: number, version: Version): Promise<Uint8Array> {
  if (response.status !== 206) {
    await response.body?.cancel();
    throw changed(url);
  }
  const range = response.headers.get("Content-Range") ?? "";
  if (!sameVersion(version, versionOf(response, totalOf(response) ?? -1))) {
    await response.body?.cancel();
    throw changed(url);
  }
  if (range.trim() !== `bytes ${from}-${to - 1}/${version.length}`) {
    await response.body?.cancel();
    throw new PackError(`the server sent '${range}' for bytes ${from} to ${to - 1} of ${url}`);
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (bytes.length !== to - from)
    throw new PackError(`the server sent ${bytes.length} bytes for bytes ${from} to ${to - 1} of ${url}`);
  return bytes;
}

/** A pack on a web server, opened by openPackUrl: names and sizes at hand, each entry fetched when read. */
export class RemotePack extends Listing {
  /** @internal */
  private readonly url_: string;
  /** @internal */
  private readonly init_: RequestInit | undefined;
  /** @internal */
  private readonly version_: Version | undefined;
  /** @internal */
  private readonly whole_: Pack | undefined;

  /** @internal */
  constructor(
    url: string,
    init: RequestInit | undefined,
    table: Uint8Array,
    checked: Table,
    version: Version | undefined,
    whole: Pack | undefined,
  ) {
    super(table, checked);
    this.url_ = url;
    this.init_ = init;
    this.version_ = version;
    this.whole_ = whole;
  }

  /** The bytes of entry `index`, fetched alone (from the kept answer where the server ignored Range). */
  async read(index: number): Promise<Uint8Array> {
    const i = this.checked(index);
    if (this.whole_ !== undefined) return this.whole_.view(i);
    const size = this.table_.size[i];
    if (size === 0) return new Uint8Array(0);
    const from = this.table_.at[i];
    const version = this.version_ as Version;
    const response = await request(this.url_, this.init_, from, from + size, version);
    return part(this.url_, response, from, from + size, version);
  }
}

/**
 * Opens the pack at `url` by its header and table alone, through fetch with
 * `init`. A server that answers a range request with the whole file (200)
 * still works: that one answer is kept and opened as openPack opens bytes.
 */
export async function openPackUrl(url: string, init?: RequestInit): Promise<RemotePack> {
  const first = await request(url, init, 0, HEADER_SIZE);
  if (first.status === 200) {
    // The server ignored Range: this answer is the whole pack, kept.
    const bytes = new Uint8Array(await first.arrayBuffer());
    const { count, filesSize } = checkHeader(bytes.subarray(0, HEADER_SIZE), bytes.length);
    const checked = checkTable(bytes, count, filesSize);
    const whole = new Pack(bytes, checked);
    return new RemotePack(url, init, bytes.subarray(0, checked.contentAt), checked, undefined, whole);
  }
  const length = totalOf(first);
  if (length === undefined) {
    await first.body?.cancel();
    throw new PackError(`the server did not say how long the pack at ${url} is`);
  }
  const version = versionOf(first, length);
  const head =
    first.status === 416
      ? (await first.body?.cancel(), new Uint8Array(0))
      : await part(url, first, 0, Math.min(HEADER_SIZE, length), version);
  const { count, filesSize } = checkHeader(head, length);
  const table = new Uint8Array(entryAt(count));
  table.set(head, 0);
  if (count > 0) {
    const response = await request(url, init, HEADER_SIZE, table.length, version);
    table.set(await part(url, response, HEADER_SIZE, table.length, version), HEADER_SIZE);
  }
  return new RemotePack(url, init, table, checkTable(table, count, filesSize), version, undefined);
}
