/* SPDX-License-Identifier: MIT */
/*
 * kvlpack.h: reading packs that kvlpack writes, from C and from any language
 * that can call C.
 *
 * A pack is a 20-byte header, a table of 136-byte entries (one per packed
 * file: its name of 1 to 128 bytes, its size, where its bytes lie) and the
 * bytes of every file end to end. Opening a pack checks its header and its
 * whole table; every entry of a pack that opened can be named, sized, found,
 * viewed and read. The pack holds no checksum: the content bytes themselves
 * are never checked.
 *
 * Entries are numbered from 0 in the order of the table. Several entries may
 * carry the same name.
 *
 * Nothing here prints, ends the process or keeps global state. A pack that is
 * open may be used from any number of threads at once (every function but
 * kvl_close only reads it); kvl_close must not run beside any other call on
 * the same pack.
 *
 * Every function states what it does with a null pointer and an index out
 * of range. A pointer once given to kvl_close is freed, as by free(), and
 * must not be used again.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open pack. */
typedef struct kvl_pack kvl_pack;

/*
 * Opens the pack file at path (UTF-8 on Windows) and checks its header and
 * table. The file is mapped into memory, read-only, where the system allows,
 * so that kvl_view gives each entry's bytes in place; where it does not, the
 * pack still opens, kvl_view gives NULL and kvl_read reads the file.
 * Returns the pack, or NULL on failure with the reason in fault: one line,
 * zero-terminated, cut to fault_size - 1 bytes (nothing is written when
 * fault is NULL or fault_size is 0). A NULL path fails.
 */
kvl_pack* kvl_open(const char* path, char* fault, size_t fault_size);

/*
 * Opens the pack held in the size bytes at bytes, with the same checks as
 * kvl_open. The bytes stay the caller's: they are not copied, and must stay
 * unchanged and in place until kvl_close. kvl_view points into them. NULL
 * bytes fail, whatever the size.
 */
kvl_pack* kvl_open_memory(const void* bytes, size_t size, char* fault, size_t fault_size);

/* Closes the pack and frees all it took; its views end. NULL is fine. */
void kvl_close(kvl_pack* pack);

/* The number of entries, 0 to 65,535; 0 for NULL. */
size_t kvl_count(const kvl_pack* pack);

/*
 * The stored name of entry index: *length bytes (1 to 128), not
 * zero-terminated when it is 128 bytes long, valid until kvl_close. NULL
 * (and *length 0) for a NULL pack or an index out of range. length may be
 * NULL.
 */
const char* kvl_name(const kvl_pack* pack, size_t index, size_t* length);

/* The size in bytes of entry index; 0 for a NULL pack or an index out of range. */
uint32_t kvl_size(const kvl_pack* pack, size_t index);

/*
 * The entry stored under the length bytes at name, compared byte for byte:
 * where several entries carry that name, the last of them, the one that
 * extraction leaves in place. -1 when none does, and for a NULL pack, a NULL
 * name or a length of 0 or over 128. Constant time on average: the names
 * are indexed when the pack opens.
 */
long kvl_find(const kvl_pack* pack, const char* name, size_t length);

/*
 * The kvl_size(pack, index) bytes of entry index in place, valid until
 * kvl_close. NULL for a NULL pack, an index out of range, and a pack that
 * could not be mapped (see kvl_open). An empty entry gives a pointer that is
 * not NULL, with no bytes to read.
 *
 * A view of a file is the file itself: were the file cut shorter on disk
 * while it is open, touching a byte past its new end ends the process (with
 * SIGBUS on POSIX systems; Windows refuses to cut a mapped file shorter). A
 * program that must survive a pack being changed under it uses kvl_read,
 * which then fails.
 */
const unsigned char* kvl_view(const kvl_pack* pack, size_t index);

/*
 * Copies size bytes of entry index, from byte from of the entry, into into.
 * Returns 0, or -1 when the range lies outside the entry, for a NULL pack or
 * into (unless size is 0), an index out of range, and when the read fails
 * (the file became shorter, or a read error). A pack from kvl_open is read
 * from its file, not through its mapping.
 */
int kvl_read(const kvl_pack* pack, size_t index, uint64_t from, void* into, size_t size);

#ifdef __cplusplus
}
#endif
