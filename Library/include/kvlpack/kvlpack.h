/* SPDX-License-Identifier: MIT */
/*
 * kvlpack.h: reading packs that kvlpack writes, and writing them, from C and
 * from any language that can call C.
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
 * Nothing here prints, ends the process, handles a signal or keeps global
 * state. A pack that is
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
 * Why a pack did not open, for a program to branch on; the text beside it
 * says the same in words.
 */
enum kvl_fault {
    KVL_FAULT_NONE = 0,    /* it opened */
    KVL_FAULT_NO_FILE,     /* there is no such file (or a folder of its path is missing), or no path was given */
    KVL_FAULT_FOLDER,      /* it is a folder */
    KVL_FAULT_PERMISSION,  /* this user may not read it */
    KVL_FAULT_NOT_REGULAR, /* it is not a regular file: a FIFO, a device, a socket */
    KVL_FAULT_READ,        /* it could not be opened or read for another reason: an input/output error */
    KVL_FAULT_NOT_A_PACK,  /* its bytes break a rule of the format; the text starts with "not a pack: " */
    KVL_FAULT_MEMORY       /* there was not enough memory */
};

/*
 * kvl_open, and why it failed in *kind (KVL_FAULT_NONE when it opened).
 * kind may be NULL.
 */
kvl_pack* kvl_open_fault(const char* path, enum kvl_fault* kind, char* fault, size_t fault_size);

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
 * How kvl_find_match and kvl_list compare names, or-ed together. Folding
 * stops at ASCII on purpose: file systems fold the rest of Unicode each their
 * own way (and some not at all), so no one folding beyond ASCII would match
 * what every system that made or reads a pack takes for the same name.
 */
enum kvl_match {
    KVL_MATCH_EXACT = 0,      /* byte for byte, as kvl_find */
    KVL_MATCH_SEPARATORS = 1, /* '/' and '\' alike: names from Windows and from elsewhere meet */
    KVL_MATCH_CASE = 2        /* ASCII letters in either case alike: "Textures/Wall.png" is "textures/wall.png" */
};

/*
 * The entry stored under the length bytes at name, as match allows: the entry
 * kvl_find gives when a stored name is the very bytes given; otherwise the
 * last entry whose name matches under match. -1 when none does, for what
 * kvl_find refuses, and for a match with other bits than those above. Each
 * match but KVL_MATCH_EXACT has an index of its own, built by the first call
 * that asks for it (a few bytes per entry: see the reference), safe to ask
 * from many threads at once; constant time on average afterwards. -1 too when
 * there is not enough memory for the index.
 */
long kvl_find_match(const kvl_pack* pack, const char* name, size_t length, unsigned match);

/*
 * One visit of kvl_list: a file of the folder (its whole stored name, its
 * index) or a folder directly below it (index -1, its path from the top
 * without a trailing separator, spelled as the name of its first entry
 * spells it). A non-zero return stops the listing.
 */
typedef int (*kvl_visit)(void* context, const char* name, size_t length, long index);

/*
 * Visits the entries of a folder of the pack, in table order: every entry
 * whose name lies directly in it, and each folder directly below it, once,
 * where its first entry stands. A pack holds no folders of its own: they are
 * the paths its names imply. The length bytes at folder name the folder (0
 * bytes, or "/" or ".", for the top); names and folder are split into
 * components at '/' (and at '\' too under KVL_MATCH_SEPARATORS), and empty
 * and "." components are passed over, so "./a//b" lies in folder "a", and
 * "a/" names folder "a" too. A name whose last component ends in a separator
 * implies its folders and is no file; a name with no component lies in no
 * folder. Components compare as match says. Returns the number of visits
 * made (the one that stopped counted), or -1 when no entry lies in that
 * folder, for a NULL pack or visit, a NULL folder with a length other than 0,
 * a folder over 128 bytes, a match with other bits than those of kvl_match,
 * and when there is not enough memory for the folder index. Each match has a
 * folder index of its own, built by the first call that asks for it, safe to
 * ask from many threads at once; afterwards a listing takes time in
 * proportion to what it visits.
 */
long kvl_list(const kvl_pack* pack, const char* folder, size_t length, unsigned match, kvl_visit visit, void* context);

/* The library's version, "MAJOR.MINOR.PATCH". */
const char* kvl_version(void);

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

/*
 * Writing a pack.
 *
 * A writer gathers entries, in the order they are added, and writes the pack
 * to its path only when committed: the very bytes kvlpack writes for the same
 * files under the same names in the same order. Nothing is copied when it is
 * added: bytes from memory stay the caller's, and a file is read at commit,
 * through a buffer of a few MiB, so that memory does not grow with the
 * content.
 *
 * Committing replaces the path as kvlpack replaces "out.kvl": the new pack is
 * written beside it under a hidden temporary name (or, on Linux, in a file
 * with no name yet) and put in its place in one step once every byte is on
 * disk. After any failure the path is exactly as it was and nothing is left
 * beside it. A process killed while a writer is open may leave a hidden
 * ".NAME.XXXXXX" beside the path where the system has no file without a name
 * (macOS, and Linux file systems without them); Windows removes it as the
 * process ends. The library handles no signal: a program that wants the
 * temporary file gone on Ctrl+C calls kvl_writer_discard from its own
 * handling, outside the signal handler. A write that passes the process's
 * file-size limit, or a path that is a FIFO whose reader has gone, raises
 * the signal the system raises for it (SIGXFSZ, SIGPIPE) unless the program
 * ignores it; ignored, the commit fails.
 *
 * The rules are kvlpack's: at most 65,535 entries, each under 4 GiB and all
 * together under 4 GiB; names of 1 to 128 bytes without a zero byte, taken as
 * given (the same name may be added again). Each writer is used from one
 * thread at a time; writers in different threads are independent.
 */
typedef struct kvl_writer kvl_writer;

/*
 * Starts a pack to be written to path (UTF-8 on Windows). Nothing at path
 * changes until kvl_writer_commit. NULL on failure, with the reason copied
 * into fault (cut to fault_size bytes, zero-ended; fault may be NULL): path is
 * empty, a folder, a FIFO that no reader has open (refused at once rather
 * than waited on), may not be written, lies through a file ("Not a
 * directory"), or its folder cannot take a new file. On POSIX systems errno
 * then holds the system's error (0 where the fault is the writer's own).
 */
kvl_writer* kvl_writer_open(const char* path, char* fault, size_t fault_size);

/*
 * Adds an entry named by the length bytes at name, holding the size bytes at
 * bytes, which stay the caller's and must not change until the commit or the
 * discard. 0, or -1 with the reason in kvl_writer_fault when the entry breaks
 * a rule, when bytes is NULL with a size, and for a NULL writer; the writer
 * stays usable.
 */
int kvl_writer_add(kvl_writer* writer, const char* name, size_t length, const void* bytes, size_t size);

/*
 * Adds an entry named by the length bytes at name, holding the regular file
 * file (UTF-8 on Windows), whose size is taken now and which is read at
 * commit. 0, or -1 with the reason in kvl_writer_fault when the entry breaks a
 * rule or file is not a regular file this user may read; the writer stays
 * usable.
 */
int kvl_writer_add_file(kvl_writer* writer, const char* name, size_t length, const char* file);

/*
 * Where the bytes of an entry added by kvl_writer_add_source come from: it
 * puts up to size bytes at into and returns how many it put, 0 once the
 * entry has no more, or -1 when it fails (the commit then fails).
 */
typedef long long (*kvl_source)(void* context, void* into, size_t size);

/*
 * Adds an entry named by the length bytes at name whose bytes source gives
 * at commit, called until it returns 0: its size need not be known, it is
 * learned as it is read. The commit writes the content first and the table,
 * over the room left for it, once every size is known, so memory stays
 * bounded however large the entry. The commit fails for an entry that
 * reaches 4 GiB (or the pack's content 4 GiB), for a source that fails or
 * gives more than it was asked, and where path is a FIFO or a device, which
 * cannot be written twice. 0, or -1 with the reason in kvl_writer_fault when
 * the name breaks a rule, for a NULL source or writer.
 */
int kvl_writer_add_source(kvl_writer* writer, const char* name, size_t length, kvl_source source, void* context);

/*
 * Adds an entry named by the length bytes at name holding the bytes of entry
 * index of pack, copied at commit by kvl_read (from its file by position, or
 * from its memory), through the commit's buffer. The pack must stay open
 * until the commit or the discard. 0, or -1 with the reason in
 * kvl_writer_fault when the entry breaks a rule, for a NULL pack, an index
 * out of range and a NULL writer.
 */
int kvl_writer_add_from(kvl_writer* writer, const char* name, size_t length, const kvl_pack* pack, size_t index);

/* Why the writer's last call failed; "" when it did not. "" for NULL. */
const char* kvl_writer_fault(const kvl_writer* writer);

/*
 * Writes the pack and puts it in place of path, then frees the writer. 0 when
 * the pack is in place; -1 with the reason in fault when it is not (a file
 * that is gone, cannot be read, or has changed size since it was added is
 * named; no space; a write that failed; "cancelled" by kvl_writer_progress),
 * and path is then exactly as it was. On POSIX systems errno then holds the
 * system's error (ENOSPC for no space), 0 where the fault is the writer's own.
 * -1 for NULL.
 */
int kvl_writer_commit(kvl_writer* writer, char* fault, size_t fault_size);

/* Frees the writer without writing anything; path stays as it was. NULL is fine. */
void kvl_writer_discard(kvl_writer* writer);

/*
 * What kvl_writer_commit tells of its progress: done bytes of content
 * written so far, of total bytes in all. A non-zero return cancels the
 * commit.
 */
typedef int (*kvl_progress)(void* context, unsigned long long done, unsigned long long total);

/*
 * Has kvl_writer_commit call progress(context, done, total) from the thread
 * that commits, between blocks: at least once every 16 MiB of content and
 * once at the end, before the pack is put in place. A non-zero return cancels
 * the commit: it fails with the reason "cancelled", and path is exactly as it
 * was, with nothing beside it. The flag a cancel reads belongs to the caller
 * (a signal handler or another thread sets it, the callback returns it), so
 * that it outlives the writer that the commit frees. A NULL progress calls
 * nothing; a NULL writer does nothing.
 */
void kvl_writer_progress(kvl_writer* writer, kvl_progress progress, void* context);

/*
 * Extracting a pack below a folder, exactly as kvlunpack does.
 *
 * Each stored name becomes a path below folder, or is refused: '/' and '\'
 * separate components; a leading drive, leading separators and leading "."
 * and ".." components are removed; a name that then holds a ".." component,
 * ends in a separator, or (on Windows) holds a component Windows cannot hold
 * is refused. Nothing is created outside folder and no link (no junction or
 * other reparse point on Windows) is followed below it: a link where a folder
 * of the path is expected refuses the entry. Nothing already there is
 * replaced unless replace asks, and a folder never is; an entry of the pack
 * replaces a file an earlier entry of the same path extracted in this call.
 * Each file is written where its name cannot see it (unnamed on Linux, else
 * under a hidden temporary name ".kvlunpack." and 16 hexadecimal digits in
 * its folder) and takes its name only once whole, so that no file is half
 * written under its name after a failure or a kill; a file that fails leaves
 * nothing but the folders made for it, and the others are still extracted.
 * The same files are made and the same reports given whatever jobs is.
 *
 * The library handles no signal. A process killed while it extracts may
 * leave a temporary file of each worker beside its final name (none on
 * Windows, whose temporary files are deleted as the process ends, nor for a
 * file Linux could make unnamed); a program that wants them gone on Ctrl+C
 * removes the hidden names from its own handling. A write past the process's
 * file-size limit raises SIGXFSZ unless the program ignores it; ignored, that
 * file fails. Without sync, a power cut or a crash of the system may leave
 * files under their final names that are empty, cut short or zero-filled, as
 * the file system's own ordering allows; with sync, every file under its
 * final name is whole (a temporary file may be left).
 *
 * Any number of calls may run at once, on the same pack or others, into
 * different folders.
 */
struct kvl_extract_options {
    size_t size;              /* sizeof(struct kvl_extract_options): lets later versions add fields */
    unsigned jobs;            /* workers; 0 takes one per processor, at most 8 */
    int replace;              /* non-zero: a file already there may be replaced (never a folder), as kvlunpack -o */
    int sync;                 /* non-zero: each file is on disk before it takes its name, and its folder after */
    const char* const* names; /* NULL: every entry; else names_count names of entries or of folders */
    size_t names_count;
};

/* What became of one entry, or of one name given that is in no entry. */
enum kvl_outcome { KVL_EXTRACTED = 0, KVL_REFUSED = 1, KVL_FAILED = 2 };

/*
 * Called once for each chosen entry, in table order, from the thread that
 * called kvl_extract: its index, its outcome, path (where it went, relative
 * to folder with '/' between components, or NULL when its name was refused)
 * and reason (NULL when extracted, else the words kvlunpack prints for it,
 * such as "File '../x' holds a '..' component, not extracted!"). Before the
 * entries, once for each name given that is in no entry and no folder, in
 * the order given: index -1, KVL_REFUSED, path the name as given and reason
 * "File 'NAME' is not in the pack!". Both strings are valid only during the
 * call.
 */
typedef void (*kvl_report)(void* context, long index, enum kvl_outcome outcome, const char* path, const char* reason);

/*
 * Extracts the entries of pack below folder (an existing folder, UTF-8 on
 * Windows; links in folder itself are followed, as the caller named it), as
 * options say (NULL: every entry, default workers, nothing replaced, no
 * sync). names chooses entries by their stored names, byte for byte (every
 * entry of a name), and by the folders the names imply: a name that is a
 * folder, with or without a trailing separator, '/' and '\' alike, chooses
 * every entry below it; a name that is both chooses both. report may be
 * NULL. Returns 0 when every chosen entry was extracted, 1 when some were
 * refused or failed, or some name was in no entry (the others extracted),
 * and -1 with the reason in fault (cut to fault_size bytes, zero-ended;
 * fault may be NULL) when nothing could start: folder is not an existing
 * folder, a NULL pack or folder, an options size too small, names NULL with
 * a count, or not enough memory; report was then never called.
 */
int kvl_extract(const kvl_pack* pack, const char* folder, const struct kvl_extract_options* options, kvl_report report,
                void* context, char* fault, size_t fault_size);

#ifdef __cplusplus
}
#endif
