/*
 * Maps engine paths to the form system calls take, converts paths to UTF-16, and creates, locks,
 * lists, removes and copies directories. A system call that goes through os_native_path_begin must
 * finish before os_native_path_end, because the mapped text may live in scratch memory. Recursive
 * removal and copying list one folder at a time with os_read_dir, keep the copied names in a
 * scratch scope per level, and share a single listing buffer between levels. The shared state is
 * the content folder set by os_set_content_dir, which os_native_path_begin reads without a lock.
 */
#include "qv/src/os/os_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_file.h"

#define OS_LISTING_BUFFER_BYTES 65536u
// The tree functions start at depth 0, so depths 0 to 256 are worked on and 257 is refused, in
// removal and in copying alike. The limit also bounds the scratch scopes and call frames that stay
// open at once, one set per level.
#define OS_DIR_MAX_DEPTH 256u
// Paths longer than this (with the NUL, in UTF-16 units) take the long-path form.
#define OS_WIDE_SHORT_PATH_UNITS 248u

static b32 is_separator(char c) { return c == '/' || c == '\\'; }

// Bytes left in a scratch arena, with room for alignment and the memory audit's redzones.
static b32 arena_has_room(Arena* a, u64 bytes) { return arena_remaining_clamped(a) >= bytes + 256; }

// A scratch scope beside the caller's allocator. On a thread without a lane context the scratch
// arena and the caller's can be one and the same; nothing is rewound then, so that what the caller
// was handed inside the scope survives.
struct CallerScratch {
    ScratchScope scope;
    b32 rewind;
};

static Arena* caller_scratch_begin(CallerScratch* cs, const Allocator* caller) {
    Arena* own = allocator_get_arena(caller);
    tctx_scratch_begin(&cs->scope, own);
    // Which arena the scope landed on is known only after tctx_scratch_begin, so the comparison
    // has to follow it. When both are the same arena, ending the scope would also release the
    // result just allocated for the caller.
    cs->rewind = cs->scope.temp.arena != own;
    return cs->scope.temp.arena;
}

static void caller_scratch_end(CallerScratch* cs) {
    if (cs->rewind) {
        tctx_temp_end(&cs->scope.temp);
    }
}

// ---------------------------------------------------------------------------
// System form of a path

// The folder that relative paths of cooked data and asset sources resolve against; empty when they
// resolve against the working directory.
static char g_content_dir[1024];
// Length of g_content_dir without its NUL. It doubles as the switch: while it is 0,
// os_native_path_begin leaves content paths relative to the working folder.
static u32 g_content_len;

b32 os_set_content_dir(const char* dir) {
    const u64 n = dir ? strlen(dir) : 0;
    // The NUL needs a byte too, so 1023 bytes fit and 1024 do not. The test comes before the first
    // write, which leaves the previous folder in force after a refusal.
    if (n >= sizeof g_content_dir) {
        return 0;
    }
    memcpy(g_content_dir, dir ? dir : "", n);
    g_content_dir[n] = 0;
    g_content_len = (u32)n;
    return 1;
}

// Hands out the static buffer itself, so the text behind the pointer changes with the next
// os_set_content_dir.
const char* os_content_dir(void) { return g_content_dir; }

// 1 when path names "cooked" or "assets", or something under them, relative to the working folder.
static b32 is_content_path(const char* path) {
    static const char* const roots[] = {"cooked", "assets"};
    for (const char* root : roots) {
        const u64 n = strlen(root);
        // The character after the root must end the name: "cooked" and "cooked/a" match,
        // "cookedx/a" does not. The comparison is on plain text, so "./cooked/a" and "/cooked/a"
        // do not match either. Reading path[n] stays inside the string because its first n
        // characters have just matched.
        if (strncmp(path, root, n) == 0 && (path[n] == 0 || is_separator(path[n]))) {
            return 1;
        }
    }
    return 0;
}

const char* os_native_path_begin(OsNativePath* np, const char* path, const Allocator* caller) {
    // Both fields are set before the first return, so os_native_path_end can follow every outcome,
    // including a null path or one that needed no copy.
    np->scoped = 0;
    np->path = path;
    const b32 content = path && g_content_len && is_content_path(path);
    if (!path || (!content && !strchr(path, '\\'))) {
        return path;
    }
    tctx_scratch_begin(&np->scratch, allocator_get_arena(caller));
    np->scoped = 1;
    const u64 n = strlen(path);
    // Room for the content folder and one '/'. With the folder "/data" the prefix is 6, and
    // "cooked\maps\a.bin" becomes "/data/cooked/maps/a.bin". A path that only needs its separators
    // turned has prefix 0.
    const u64 prefix = content ? g_content_len + 1 : 0;
    if (!arena_has_room(np->scratch.temp.arena, prefix + n + 1)) {
        return path;  // unconverted: the call then fails as for a path that is not there
    }
    char* copy = (char*)arena_push(np->scratch.temp.arena, prefix + n + 1, 1, 0);
    if (content) {
        memcpy(copy, g_content_dir, g_content_len);
        copy[g_content_len] = '/';
    }
    for (u64 i = 0; i < n; i++) {
        copy[prefix + i] = path[i] == '\\' ? '/' : path[i];
    }
    copy[prefix + n] = 0;
    np->path = copy;
    return copy;
}

void os_native_path_end(OsNativePath* np) {
    if (np->scoped) {
        tctx_temp_end(&np->scratch.temp);
        np->scoped = 0;
    }
}

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16

// Converts n bytes, refusing invalid UTF-8 rather than replacing it, and with '/' written as '\\'
// when backslashes is set; writes at most capacity units when out is set (no NUL). Returns the unit
// count, or -1 for invalid UTF-8 or when out is too small.
static i64 wide_from_utf8(const char* text, u64 n, u16* out, u64 capacity, b32 backslashes) {
    if (n > 0xFFFFFFFFu) {
        return -1;
    }
    u32 units = 0;
    // With a null out the room is 0 and the call only measures. Callers use this to size an
    // allocation first and convert in a second call.
    const u32 room = out ? (u32)(capacity < 0xFFFFFFFFu ? capacity : 0xFFFFFFFFu) : 0;
    if (!utf8_to_utf16_strict((const u8*)text, (u32)n, out, room, &units)) {
        return -1;
    }
    if (out && units > capacity) {
        return -1;
    }
    if (out && backslashes) {
        // A surrogate is never 0x2F, so each '/' unit is a '/' character.
        for (u32 k = 0; k < units; k++) {
            if (out[k] == '/') out[k] = '\\';
        }
    }
    return (i64)units;
}

static b32 utf8_valid(const char* text, u64 n) { return wide_from_utf8(text, n, nullptr, 0, 0) >= 0; }

// The absolute, normalised form of path ("." and ".." resolved, separators collapsed, a trailing
// separator kept), '/'-separated, in arena memory; null when the working directory is unknown.
static char* full_path_utf8(Arena* arena, const char* path) {
    u64 plen = strlen(path);
    char cwd[PATH_MAX];
    u64 clen = 0;
    // An absolute path leaves clen at 0, so the joined text starts with a doubled separator, which
    // the component loop below collapses. An empty path counts as relative and yields the working
    // directory.
    if (!is_separator(path[0])) {
        if (!getcwd(cwd, sizeof cwd)) {
            return nullptr;
        }
        clen = strlen(cwd);
    }
    // Covers both buffers pushed below: clen + plen + 2 bytes for the joined text and clen + plen
    // + 3 for the output.
    if (!arena_has_room(arena, 2 * (clen + plen) + 64)) {
        return nullptr;
    }
    char* joined = (char*)arena_push(arena, clen + plen + 2, 1, 0);
    memcpy(joined, cwd, clen);
    joined[clen] = '/';
    memcpy(joined + clen + 1, path, plen + 1);
    u64 n = clen + 1 + plen;

    // The output cannot outgrow the joined text, since each component is written with one '/' and
    // had at least one separator before it. The two extra bytes hold a trailing '/' and the NUL.
    char* out = (char*)arena_push(arena, n + 2, 1, 0);
    u64 o = 0;
    u64 i = 0;
    while (i < n) {
        while (i < n && is_separator(joined[i])) {
            i++;
        }
        u64 start = i;
        while (i < n && !is_separator(joined[i])) {
            i++;
        }
        u64 len = i - start;
        if (len == 0 || (len == 1 && joined[start] == '.')) {
            continue;
        }
        // Drops the last component together with its '/': in "/w/x/../a", the output "/w/x"
        // shrinks to "/w" before "/a" is added. At the root there is nothing to drop, so "/.."
        // stays "/". This works on text alone; a link in the path is not looked up, so the result
        // can differ from where the system would arrive.
        if (len == 2 && joined[start] == '.' && joined[start + 1] == '.') {
            while (o > 0 && out[o - 1] != '/') {
                o--;
            }
            if (o > 0) {
                o--;
            }
            continue;
        }
        out[o++] = '/';
        memcpy(out + o, joined + start, len);
        o += len;
    }
    // An empty output stands for the root and needs its '/'. Otherwise a '/' is added only when
    // the given path ended in a separator; testing both in one condition keeps the root from
    // getting two.
    if (o == 0 || (plen > 0 && is_separator(path[plen - 1]))) {
        out[o++] = '/';
    }
    out[o] = 0;
    return out;
}

u16* os_path_to_wide(const char* path, Allocator* allocator) {
    if (!path || !allocator) {
        return nullptr;
    }
    u64 n = strlen(path);
    i64 units = wide_from_utf8(path, n, nullptr, 0, 0);
    if (units < 0) {
        return nullptr;
    }
    // No later step writes the unit after the converted text, so the terminator depends on this
    // block arriving zeroed.
    u16* wide = (u16*)allocator->alloc(allocator->user, ((u64)units + 1) * 2, 16, 1);
    if (!wide) {
        return nullptr;
    }
    wide_from_utf8(path, n, wide, (u64)units, 1);

    CallerScratch scratch;
    Arena* sa = caller_scratch_begin(&scratch, allocator);
    u16* result = nullptr;
    char* full = full_path_utf8(sa, path);
    if (full) {
        u64 fn = strlen(full);
        i64 full_units = wide_from_utf8(full, fn, nullptr, 0, 0);
        // The length that counts is that of the full path, though the short result is the text as
        // given. A full path of 247 units plus NUL makes 248 and stays short; 248 units plus NUL
        // takes the long form. When the full path cannot be built, the result is null even though
        // the converted text is ready.
        if (full_units >= 0 && (u64)full_units + 1 <= OS_WIDE_SHORT_PATH_UNITS) {
            result = wide;
        } else if (full_units >= 0) {
            // Four units of prefix, the path and the NUL: a full path of 300 units takes 305. The
            // system does not normalise names behind this prefix, which is why the resolved text
            // goes in and not the caller's.
            u16* longp = (u16*)allocator->alloc(allocator->user, ((u64)full_units + 5) * 2, 16, 1);
            if (longp) {
                longp[0] = '\\', longp[1] = '\\', longp[2] = '?', longp[3] = '\\';
                wide_from_utf8(full, fn, longp + 4, (u64)full_units, 1);
                result = longp;
            }
        }
    }
    caller_scratch_end(&scratch);
    return result;
}

u16* os_path_resolve(const char* base, const char* path, u32* out_len, Allocator* allocator) {
    if (out_len) {
        *out_len = 0;
    }
    if (!base || !path || !path[0] || !allocator) {
        return nullptr;
    }
    CallerScratch scratch;
    Arena* sa = caller_scratch_begin(&scratch, allocator);
    u16* result = nullptr;
    u64 blen = strlen(base);
    u64 plen = strlen(path);
    if (arena_has_room(sa, 2 * (blen + plen) + 64)) {
        const char* text = path;
        // The empty path was refused earlier, so path[1] is at worst the NUL.
        if (!is_separator(path[0]) && path[1] != ':') {
            u64 dir_len = blen;
            // Finds the folder part of base. For base "scenes/level.txt" dir_len ends at 7, the
            // first 6 bytes are taken, and path "../tex/a.png" gives "scenes/../tex/a.png". With
            // the working directory "/w" that resolves to "\w\tex\a.png", 12 units. A base of
            // "/file" gives an empty folder part, so the joined text still starts at the root.
            while (dir_len > 0 && !is_separator(base[dir_len - 1])) {
                dir_len--;
            }
            Allocator scratch_alloc = scratch.scope.allocator;
            String joined = dir_len > 0
                                ? string_formatf(&scratch_alloc, "%/%", fmt_str(base, (u32)(dir_len - 1)), path)
                                : string_formatf(&scratch_alloc, "%/%", ".", path);
            text = joined.value;
        }
        char* full = text ? full_path_utf8(sa, text) : nullptr;
        if (full) {
            u64 fn = strlen(full);
            i64 units = wide_from_utf8(full, fn, nullptr, 0, 0);
            if (units >= 0) {
                result = (u16*)allocator->alloc(allocator->user, ((u64)units + 1) * 2, 16, 1);
                if (result) {
                    wide_from_utf8(full, fn, result, (u64)units, 1);
                    result[units] = 0;
                    if (out_len) {
                        *out_len = (u32)units;
                    }
                }
            }
        }
    }
    caller_scratch_end(&scratch);
    return result;
}

b32 os_wide_path_from_utf8(const char* path, u16* out, i32 capacity) {
    if (!path || !out || capacity <= 0) {
        return 0;
    }
    // One unit is held back for the NUL, so capacity 260 takes at most 259 units of text.
    i64 units = wide_from_utf8(path, strlen(path), out, (u64)capacity - 1, 1);
    if (units < 0) {
        // A failed conversion may already have written some units; the empty string keeps a caller
        // from reading half a path.
        out[0] = 0;
        return 0;
    }
    out[units] = 0;
    return 1;
}

b32 os_wide_from_utf8(const char* text, u16* out, i32 capacity) {
    if (!out || capacity <= 0) {
        return 0;
    }
    if (!text) {
        out[0] = 0;
        return 1;
    }
    i64 units = wide_from_utf8(text, strlen(text), out, (u64)capacity - 1, 0);
    if (units < 0) {
        out[0] = 0;
        return 0;
    }
    out[units] = 0;
    return 1;
}

char* os_shell_item_path(const char* item, Allocator* allocator) {
    if (!item || !item[0] || !allocator) {
        return nullptr;
    }
    u64 n = strlen(item);
    if (!utf8_valid(item, n)) {
        return nullptr;
    }
    char* out = (char*)allocator->alloc(allocator->user, n + 1, 16, 1);
    if (!out) {
        return nullptr;
    }
    // Replacing single bytes is sound in UTF-8, because bytes of a multi-byte character are 0x80
    // or above and never equal '\'. The length does not change, so n + 1 bytes are enough.
    for (u64 i = 0; i < n; i++) {
        out[i] = item[i] == '\\' ? '/' : item[i];
    }
    out[n] = 0;
    return out;
}

// ---------------------------------------------------------------------------
// Directory creation: one mkdir per missing component

static b32 is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 success or already a directory; otherwise the errno of the failure.
static int make_one_dir(const char* path) {
    if (mkdir(path, 0777) == 0) {
        return 0;
    }
    int err = errno;
    // Something already has this name, perhaps made by another process a moment ago. is_directory
    // follows links, so a link to a folder passes, while a file or a dangling link gives ENOTDIR.
    if (err == EEXIST) {
        return is_directory(path) ? 0 : ENOTDIR;
    }
    return err;
}

i32 os_directory_lock(const char* path, u32 wait_ms) {
    if (!path || !path[0]) {
        return -1;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    // The lock belongs to this open descriptor, so the descriptor itself serves as the handle and
    // must stay open while the lock is held. O_CLOEXEC keeps a program started meanwhile from
    // inheriting it and holding the lock on.
    const int fd = open(sys, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    os_native_path_end(&np);
    if (fd < 0) {
        return -1;
    }
    // Tries every 2 ms: a holder keeps it for a read and a write of a small file.
    for (u32 waited = 0;; waited += 2) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return fd;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        // Tested after an attempt, so wait_ms 0 still tries once. With wait_ms 5 there are
        // attempts at 0, 2, 4 and 6. The count adds up the intended pauses and not measured time,
        // so the real wait can be longer.
        if (waited >= wait_ms) {
            break;
        }
        const timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    return -1;
}

void os_directory_unlock(i32 handle) {
    // Lets a caller pass on the -1 of a failed os_directory_lock without testing it.
    if (handle < 0) {
        return;
    }
    flock(handle, LOCK_UN);
    close(handle);
}

b32 os_directory_create(const char* path) {
    if (!path || !path[0]) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    u64 n = strlen(sys);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 result = 0;
    if (arena_has_room(scratch.temp.arena, n + 1)) {
        // The steps below cut the path by writing NULs into it, and sys may be the caller's own
        // string, so they need a private copy.
        char* p = (char*)arena_push(scratch.temp.arena, n + 1, 1, 0);
        for (u64 i = 0; i < n; i++) {
            p[i] = sys[i] == '\\' ? '/' : sys[i];
        }
        // Stops at one character so that "/" is not trimmed to an empty path.
        while (n > 1 && p[n - 1] == '/') {
            n--;
        }
        p[n] = 0;

        // The whole path is tried first: when the parent exists, or the folder itself does, this
        // one call settles it. Only ENOENT, a missing parent, leads to the search below; other
        // errors end in 0.
        int err = make_one_dir(p);
        if (err == 0) {
            result = 1;
        } else if (err == ENOENT) {
            // Deepest existing ancestor: cut at each separator from the end.
            u64 first_missing_cut = 0;  // separators before this index belong to existing parents
            // Runs from the last index down to 1, leaving out a leading '/'. For "a/b/c" with only
            // "a" present, the cut at 3 tests "a/b", the cut at 1 finds "a", and first_missing_cut
            // becomes 2.
            for (u64 i = n; i-- > 1;) {
                if (p[i] == '/') {
                    p[i] = 0;
                    b32 exists = is_directory(p);
                    p[i] = '/';
                    if (exists) {
                        first_missing_cut = i + 1;
                        break;
                    }
                }
            }
            result = 1;
            // Creates the missing parents from the top down, continuing the example with "a/b";
            // the full path follows after the loop. A folder that appears in the meantime is no
            // failure, since make_one_dir accepts an existing one.
            for (u64 i = first_missing_cut; i < n && result; i++) {
                if (p[i] == '/' && i > 0) {
                    p[i] = 0;
                    result = make_one_dir(p) == 0;
                    p[i] = '/';
                }
            }
            if (result) {
                result = make_one_dir(p) == 0;
            }
        }
    }
    tctx_temp_end(&scratch.temp);
    os_native_path_end(&np);
    return result;
}

b32 os_directory_remove_empty(const char* path) {
    if (!path) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    b32 ok = rmdir(sys) == 0;
    os_native_path_end(&np);
    return ok;
}

// ---------------------------------------------------------------------------
// Listing

// Attribute bits of one listed entry: the directory-entry type, and for links (and file systems
// that give no type) a look at the entry itself.
static u32 entry_attributes(int dir_fd, const char* name, u8 type) {
    if (type == DT_DIR) {
        return OS_FILE_ATTRIBUTE_DIRECTORY;
    }
    if (type != DT_LNK && type != DT_UNKNOWN) {
        return OS_FILE_ATTRIBUTE_NORMAL;
    }
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return OS_FILE_ATTRIBUTE_NORMAL;
    }
    u32 a = os_attributes_from_mode(st.st_mode);
    struct stat target;
    // The first look does not follow the link, this one does. A link to a folder thus keeps its
    // own bits and gains the directory bit; a dangling link fails here and stays a plain link.
    if (S_ISLNK(st.st_mode) && fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        a |= OS_FILE_ATTRIBUTE_DIRECTORY;
    }
    return a;
}

b32 os_read_dir(const char* dir, void* buffer, u32 size, Allocator* names_allocator, OsDirEntryList* list) {
    if (!dir || !buffer || size == 0 || !names_allocator || !list || !list->allocator) {
        return 0;
    }
    OsNativePath np;
    // names_allocator is passed so that the scratch copy of the path avoids the arena that will
    // receive the names.
    const char* sys = os_native_path_begin(&np, dir, names_allocator);
    int fd = open(sys, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    os_native_path_end(&np);
    if (fd < 0) {
        return 0;
    }
    b32 complete = 1;
    // Batches of whole entries into the caller's buffer: a few system calls for thousands of entries.
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buffer, size);
        if (got <= 0) {
            break;
        }
        const u8* base = (const u8*)buffer;
        for (long off = 0; off < got && complete;) {
            // linux_dirent64: u64 ino, i64 off, u16 reclen, u8 type, then the name.
            u16 reclen;
            // The fixed fields put reclen at 8 + 8 = 16, type at 18 and the name at 19. memcpy
            // reads the length without assuming that the caller's buffer is aligned.
            memcpy(&reclen, base + off + 16, sizeof reclen);
            u8 type = base[off + 18];
            const char* name = (const char*)(base + off + 19);
            // Advancing before the tests lets each continue below go on to the next record; name
            // still points at the current one.
            off += reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
                continue;
            }
            u64 len = strlen(name);
            char* copy = nullptr;
            // File names on Linux are arbitrary bytes, so they are checked before being kept. The
            // copy is needed because the next batch, or a deeper level using the same buffer,
            // overwrites the name.
            if (utf8_valid(name, len)) {
                copy = (char*)names_allocator->alloc(names_allocator->user, len + 1, 1, 0);
            }
            if (!copy) {
                if (len > 0) {
                    QV_WARN("os", OS_DIR_MSG_UNDECODABLE_DIRECTORY_ENTRY, dir);
                }
                continue;
            }
            memcpy(copy, name, len + 1);
            if (list->count + 1 > list->capacity) {
                list->items = (OsDirEntry*)array_grow(list->items, &list->capacity, list->count + 1, sizeof(OsDirEntry),
                                                      list->max_capacity, list->allocator, 1);
                // capacity is read again after the growth, because with max_capacity set the array
                // can come back without room for one more entry.
                if (!list->items || list->count + 1 > list->capacity) {
                    // A capped list that is full cannot hold the whole directory.
                    complete = 0;
                    break;
                }
            }
            list->items[list->count].name = copy;
            // Looks the name up relative to the open folder, so no full path has to be built; fd
            // must therefore stay open until the last batch is handled.
            list->items[list->count].attributes = entry_attributes(fd, name, type);
            list->count++;
        }
        if (!complete) {
            break;
        }
    }
    close(fd);
    return complete;
}

// An empty list of `capacity` entries whose items grow in the scratch allocator.
static void scratch_list_init(OsDirEntryList* list, Allocator* scratch, u32 capacity) {
    list->capacity = capacity;
    list->count = 0;
    list->max_capacity = 0;
    list->items = (OsDirEntry*)scratch->alloc(scratch->user, (u64)capacity * sizeof(OsDirEntry), 16, 1);
    list->allocator = scratch;
}

void os_list_dir_filtered(OsPathList* out, const char* dir, const char* suffix, i32 want_dirs, Allocator* allocator) {
    out->paths = nullptr;
    out->count = 0;
    if (!dir || !allocator) {
        return;
    }
    CallerScratch scratch;
    Arena* sa = caller_scratch_begin(&scratch, allocator);
    // Checked before the pushes, for the listing buffer and the first 256 entries together.
    if (!arena_has_room(sa, OS_LISTING_BUFFER_BYTES + 256 * sizeof(OsDirEntry))) {
        caller_scratch_end(&scratch);
        return;
    }
    void* buffer = arena_push(sa, OS_LISTING_BUFFER_BYTES, 16, 0);
    OsDirEntryList list;
    scratch_list_init(&list, &scratch.scope.allocator, 256);
    if (!os_read_dir(dir, buffer, OS_LISTING_BUFFER_BYTES, &scratch.scope.allocator, &list)) {
        caller_scratch_end(&scratch);
        return;
    }
    u32 capacity = 256;
    char** paths = (char**)allocator->alloc(allocator->user, capacity * sizeof(char*), 16, 1);
    u32 count = 0;
    u64 suffix_len = suffix ? strlen(suffix) : 0;
    for (u32 i = 0; i < list.count && paths; i++) {
        const OsDirEntry* e = &list.items[i];
        i32 is_dir = (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        if (is_dir != want_dirs) {
            continue;
        }
        if (suffix_len > 0) {
            u64 len = strlen(e->name);
            // The length test comes first; without it a name shorter than the suffix would make
            // memcmp start before the name.
            if (len < suffix_len || memcmp(e->name + len - suffix_len, suffix, suffix_len) != 0) {
                continue;
            }
        }
        // The prefix is dir as the caller wrote it, not its system form. A listing of
        // "cooked/maps" gives "cooked/maps/<name>" even when a content folder is set, and such a
        // path is mapped again when it is next opened.
        String p = string_formatf(allocator, "%/%", dir, e->name);
        if (count == capacity) {
            capacity *= 2;
            paths = (char**)allocator->realloc(allocator->user, paths, capacity * sizeof(char*), 1);
            if (!paths) {
                count = 0;
                break;
            }
        }
        paths[count++] = p.value;
    }
    // Ends the listing names and the buffer. The paths were formatted into the caller's allocator
    // and outlive the scope.
    caller_scratch_end(&scratch);
    out->paths = paths;
    out->count = count;
}

void os_list_dirs(OsPathList* out, const char* dir, Allocator* allocator) {
    os_list_dir_filtered(out, dir, nullptr, 1, allocator);
}

void os_list_files(OsPathList* out, const char* dir, const char* suffix, Allocator* allocator) {
    os_list_dir_filtered(out, dir, suffix, 0, allocator);
}

// ---------------------------------------------------------------------------
// Removal and copy

// The directory itself goes last; when it is a link (a followed one), the link goes.
static b32 remove_dir_or_link(const char* path) {
    struct stat st;
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    // lstat looks at the entry itself. rmdir refuses a link even when it leads to a folder, so a
    // link has to be deleted as a file.
    b32 is_link = lstat(sys, &st) == 0 && S_ISLNK(st.st_mode);
    os_native_path_end(&np);
    return is_link ? os_delete_file(path) : os_directory_remove_empty(path);
}

b32 os_directory_remove(const char* path, i32 follow_links, void* buffer, u32 size, u32 depth) {
    if (!path) {
        return 0;
    }
    if (depth >= OS_DIR_MAX_DEPTH + 1) {
        QV_ERROR("os", OS_DIR_MSG_DIRECTORY_REMOVE_DEEPER_THAN, OS_DIR_MAX_DEPTH, path);
        return 0;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 ok = 0;
    if (arena_has_room(scratch.temp.arena, 64 * sizeof(OsDirEntry))) {
        OsDirEntryList list;
        scratch_list_init(&list, &scratch.allocator, 64);
        ok = os_read_dir(path, buffer, size, &scratch.allocator, &list);
        // Each level has copied its names before it recurses, so one buffer serves every depth.
        for (u32 i = 0; i < list.count && ok; i++) {
            const OsDirEntry* e = &list.items[i];
            String child = string_formatf(&scratch.allocator, "%/%", path, e->name);
            // The link test must come before the directory test: entry_attributes gives a link to
            // a folder the directory bit as well, and the other order would descend into the
            // target.
            if (!follow_links && (e->attributes & OS_FILE_ATTRIBUTE_REPARSE_POINT)) {
                ok = os_delete_file(child.value);  // the link itself; its target is untouched
            } else if (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) {
                ok = os_directory_remove(child.value, follow_links, buffer, size, depth + 1);
            } else {
                ok = os_delete_file(child.value);
            }
        }
    }
    // Releases this level's names before the folder is removed. For a nested call path is still
    // valid, since its text lives in the scope of the level above.
    tctx_temp_end(&scratch.temp);
    return ok ? remove_dir_or_link(path) : 0;
}

b32 os_directory_remove_tree(const char* path, i32 follow_links) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 ok = 0;
    if (arena_has_room(scratch.temp.arena, OS_LISTING_BUFFER_BYTES)) {
        // This scope stays open for the whole recursion, which keeps the buffer valid at every
        // depth.
        void* buffer = arena_push(scratch.temp.arena, OS_LISTING_BUFFER_BYTES, 16, 0);
        ok = os_directory_remove(path, follow_links, buffer, OS_LISTING_BUFFER_BYTES, 0);
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

b32 os_directory_remove_nofollow(const char* path) { return os_directory_remove_tree(path, 0); }

b32 os_directory_copy(const char* from, const char* to, void* buffer, u32 size, u32 depth) {
    if (!from || !to) {
        return 0;
    }
    if (depth > OS_DIR_MAX_DEPTH) {
        QV_ERROR("os", OS_DIR_MSG_DIRECTORY_COPY_DEEPER_THAN, OS_DIR_MAX_DEPTH, from);
        return 0;
    }
    // Made before the source is listed, so an empty folder is copied too.
    if (!os_directory_create(to)) {
        return 0;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 ok = 0;
    if (arena_has_room(scratch.temp.arena, 64 * sizeof(OsDirEntry))) {
        OsDirEntryList list;
        scratch_list_init(&list, &scratch.allocator, 64);
        ok = os_read_dir(from, buffer, size, &scratch.allocator, &list);
        for (u32 i = 0; i < list.count && ok; i++) {
            const OsDirEntry* e = &list.items[i];
            String source = string_formatf(&scratch.allocator, "%/%", from, e->name);
            String target = string_formatf(&scratch.allocator, "%/%", to, e->name);
            // Only the directory bit is asked for, so a linked folder becomes a real folder in the
            // copy and a linked file a real file. A dangling link cannot be opened and stops the
            // copy. A link that leads back up the tree makes the recursion go round until a system
            // call fails or the depth limit is reached.
            if (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) {
                ok = os_directory_copy(source.value, target.value, buffer, size, depth + 1);
            } else {
                ok = os_file_copy(source.value, target.value);
            }
        }
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

b32 os_directory_copy_tree(const char* from, const char* to) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 ok = 0;
    if (arena_has_room(scratch.temp.arena, OS_LISTING_BUFFER_BYTES)) {
        void* buffer = arena_push(scratch.temp.arena, OS_LISTING_BUFFER_BYTES, 16, 0);
        ok = os_directory_copy(from, to, buffer, OS_LISTING_BUFFER_BYTES, 0);
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

static b32 copy_fd_content(int in, int out) {
    // The kernel copies without a round trip through user memory where the file systems allow it.
    for (;;) {
        // With null offsets the call uses and advances both file positions. That is what lets the
        // read and write loop below carry on after a partial copy. The size is only an upper bound
        // per call, so larger files take several rounds.
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
        if (n == 0) {
            return 1;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
    }
    // Not supported here (or across these file systems): copy through a buffer from where it stopped.
    u8 chunk[65536];
    for (;;) {
        ssize_t r = read(in, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (r == 0) {
            return 1;
        }
        // write may take less than it was given: if 40000 of 65536 bytes go out, the next round
        // writes the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < r;) {
            ssize_t w = write(out, chunk + done, (size_t)(r - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return 0;
            }
            done += w;
        }
    }
}

b32 os_file_copy(const char* from, const char* to) {
    if (!from || !to) {
        return 0;
    }
    OsNativePath a;
    OsNativePath b;
    const char* sys_from = os_native_path_begin(&a, from, nullptr);
    const char* sys_to = os_native_path_begin(&b, to, nullptr);
    b32 ok = 0;
    int in = open(sys_from, O_RDONLY | O_CLOEXEC);
    struct stat src;
    if (in >= 0 && fstat(in, &src) == 0 && !S_ISDIR(src.st_mode)) {
        // Opened without O_TRUNC on purpose: the target must keep its content until the device and
        // inode comparison has shown that it is not the source. The mask leaves out the set-id and
        // sticky bits.
        int out = open(sys_to, O_WRONLY | O_CREAT | O_CLOEXEC, src.st_mode & 0777);
        struct stat dst;
        if (out >= 0 && fstat(out, &dst) == 0) {
            // Copying a file onto itself would empty it before reading.
            b32 same = dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
            ok = !same && ftruncate(out, 0) == 0 && copy_fd_content(in, out);
        }
        if (out >= 0) {
            close(out);
        }
    }
    if (in >= 0) {
        close(in);
    }
    // The two scopes were opened a first and b second, and scratch scopes close in reverse order.
    os_native_path_end(&b);
    os_native_path_end(&a);
    return ok;
}

// ---------------------------------------------------------------------------
// Working directory and disk space

char* os_current_dir(char* buffer, u32 capacity) {
    // A null buffer must not reach getcwd, which on Linux would then allocate the result itself
    // and leave the caller with memory to free.
    if (!buffer || capacity == 0) {
        return nullptr;
    }
    return getcwd(buffer, capacity);
}

b32 os_disk_free_bytes(const char* path, u64* out) {
    if (!path || !out) {
        return 0;
    }
    // The query takes the short path form only: a longer path (or one that is not UTF-8) fails.
    u16 wide[OS_SHORT_PATH_UNITS];
    // The converted text is not used afterwards; the call serves as the test for length and valid
    // UTF-8.
    if (!os_wide_path_from_utf8(path, wide, OS_SHORT_PATH_UNITS)) {
        return 0;
    }
    u64 n = strlen(path);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 ok = 0;
    if (arena_has_room(scratch.temp.arena, n + 1)) {
        char* p = (char*)arena_push(scratch.temp.arena, n + 1, 1, 0);
        for (u64 i = 0; i <= n; i++) {
            p[i] = path[i] == '\\' ? '/' : path[i];
        }
        struct statvfs vfs;
        if (statvfs(p, &vfs) == 0) {
            ok = 1;
        } else {
            // A file or a last directory that does not exist yet still finds its volume.
            char* last = strrchr(p, '/');
            // Cuts off one component only: "/data/new" falls back to "/data", while
            // "/data/new/sub" with "new" missing too still fails. A separator at the very start is
            // left alone, because cutting there would leave an empty path.
            if (last && last != p) {
                *last = 0;
                ok = statvfs(p, &vfs) == 0;
            }
        }
        // f_bavail counts the blocks open to ordinary users, without the reserve kept for root, in
        // units of f_frsize. Both are widened before multiplying so that the product is formed in
        // 64 bits. On failure the caller's value is not touched.
        if (ok) {
            *out = (u64)vfs.f_bavail * (u64)vfs.f_frsize;
        }
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}
