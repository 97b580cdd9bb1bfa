#include "qv/src/os/os_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"

#define OS_APPEND_SLOTS 4
#define OS_HASH_CHUNK 65536u

static OsAppendFile g_append_slots[OS_APPEND_SLOTS] = {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}};

u32 os_attributes_from_mode(u32 mode) {
    if (S_ISLNK(mode)) {
        return OS_FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return S_ISDIR(mode) ? OS_FILE_ATTRIBUTE_DIRECTORY : OS_FILE_ATTRIBUTE_NORMAL;
}

// File time (100 ns since 1601) of a system time stamp.
static u64 filetime_of(i64 sec, u32 nsec) {
    return (u64)((i64)OS_FILETIME_UNIX_EPOCH + sec * 10000000ll + (i64)(nsec / 100));
}

// Reads until count bytes arrived, the file ended or a read failed; the bytes read, -1 on failure.
static i64 read_full(int fd, void* buffer, u64 count, i64 offset) {
    u8* p = (u8*)buffer;
    u64 done = 0;
    while (done < count) {
        ssize_t r = offset >= 0 ? pread(fd, p + done, count - done, offset + (i64)done) : read(fd, p + done, count - done);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r == 0) {
            break;
        }
        done += (u64)r;
    }
    return (i64)done;
}

static b32 write_full(int fd, const void* data, u64 count) {
    const u8* p = (const u8*)data;
    u64 done = 0;
    while (done < count) {
        ssize_t w = write(fd, p + done, count - done);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (w == 0) {
            return 0;
        }
        done += (u64)w;
    }
    return 1;
}

// Makes a rename or a new file in dir_of(path) durable. Best effort: a failure here cannot be undone.
static void sync_parent_dir(const char* path) {
    const char* slash = strrchr(path, '/');
    int fd;
    if (!slash) {
        fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (slash == path) {
        fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        char dir[PATH_MAX];
        u64 n = (u64)(slash - path);
        if (n >= sizeof dir) {
            return;
        }
        memcpy(dir, path, n);
        dir[n] = 0;
        fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

i32 os_open_regular_file(const char* sys, i32 flags) {
    int fd = open(sys, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // Back to ordinary blocking reads and writes.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// ---------------------------------------------------------------------------
// Whole files

void os_read_file(OsFileData* out, const char* path, Allocator* allocator) {
    out->size = 0;
    out->data = nullptr;
    out->ok = 0;
    if (!path) {
        return;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, allocator);
    int fd = open(sys, O_RDONLY | O_CLOEXEC);
    os_native_path_end(&np);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        QV_ERROR("os", OS_FILE_MSG_FAILED_TO_GET_SIZE, path);
        close(fd);
        return;
    }
    // A directory cannot be opened as a file; it fails as a missing file does.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    u64 size = (u64)st.st_size;
    if (size > 0xFFFFFFFFull) {
        QV_ERROR("os", OS_FILE_MSG_READ_FILE_EXCEEDS_U32, size, path);
        close(fd);
        return;
    }
    out->data = allocator ? (u8*)allocator->alloc(allocator->user, size, 16, 1) : nullptr;
    if (!out->data) {
        QV_ERROR("os", OS_FILE_MSG_FAILED_TO_ALLOCATE_MEMORY, path);
        close(fd);
        return;
    }
    i64 got = read_full(fd, out->data, size, 0);
    if (got < 0 || (u64)got != size) {
        QV_ERROR("os", OS_FILE_MSG_FAILED_TO_READ_COMPLETELY, path);
        close(fd);
        return;
    }
    close(fd);
    out->size = size;
    out->ok = 1;
}

b32 os_short_name_beside(char* out, u64 capacity, const char* target, const char* suffix) {
    if (!out || !target || capacity == 0) {
        return 0;
    }
    const char* slash = strrchr(target, '/');
    const u64 dir_len = slash ? (u64)(slash - target) + 1 : 0;
    const char* name = target + dir_len;
    const u64 hash = fnv1a64_bytes(name, strlen(name));
    int n = snprintf(out, capacity, "%.*s.%016llx%s", (int)dir_len, target, (unsigned long long)hash,
                     suffix ? suffix : "");
    return n > 0 && (u64)n < capacity;
}

// A name of this writer's own beside the target: ".<hash>.<pid>.<counter>.tmp".
static b32 own_temp_path_for(char* out, u64 capacity, const char* target) {
    static u32 counter;
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".%d.%u.tmp", (int)getpid(), atomic_fetch_add_relaxed(&counter, 1u));
    return os_short_name_beside(out, capacity, target, suffix);
}

// 1 when fd is still the file under path (not one since renamed away or removed); *held its status.
static b32 still_named(int fd, const char* path, struct stat* held) {
    struct stat named;
    return fstat(fd, held) == 0 && lstat(path, &named) == 0 && held->st_ino == named.st_ino &&
           held->st_dev == named.st_dev;
}

// Opens the temporary a write of target goes through: ".<hash>.tmp" beside it (short whatever the
// target's length), held under an exclusive lock until the write is done. One found unlocked was
// left by a writer that was killed: it is removed and made anew. While another writer of the same
// target holds it, this writer takes a name of its own. The descriptor, or -1.
static int temp_open(char* temp, u64 capacity, const char* target, mode_t mode) {
    if (!os_short_name_beside(temp, capacity, target, ".tmp")) {
        return -1;
    }
    for (u32 attempt = 0; attempt < 4; attempt++) {
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        const b32 created = fd >= 0;
        if (!created) {
            if (errno != EEXIST) {
                return -1;
            }
            fd = open(temp, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) {
                    continue;  // removed meanwhile
                }
                break;
            }
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            break;  // another writer is at work
        }
        // Whoever holds the lock on the file under the name owns the name; anyone else found
        // the name moved on between the open and the lock and starts again.
        struct stat st;
        if (!still_named(fd, temp, &st)) {
            close(fd);
            continue;
        }
        if (created) {
            return fd;
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            break;
        }
        unlink(temp);  // left by a killed writer
        close(fd);
    }
    // Locked as the shared name is, so that a sweep of stale temporaries leaves it alone; one that
    // a sweep took between the open and the lock is given up for a new name.
    for (u32 attempt = 0; attempt < 4; attempt++) {
        if (!own_temp_path_for(temp, capacity, target)) {
            return -1;
        }
        int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            return -1;
        }
        struct stat st;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, temp, &st)) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

// 1 for the name of a temporary of os_write_file: ".<16 hex digits>.tmp", or
// ".<16 hex digits>.<pid>.<counter>.tmp".
static b32 is_temp_name(const char* name) {
    if (name[0] != '.') return 0;
    for (u32 i = 1; i <= 16; i++) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    const char* rest = name + 17;
    if (strcmp(rest, ".tmp") == 0) return 1;
    for (u32 part = 0; part < 2; part++) {
        if (rest[0] != '.' || rest[1] < '0' || rest[1] > '9') return 0;
        rest++;
        while (*rest >= '0' && *rest <= '9') rest++;
    }
    return strcmp(rest, ".tmp") == 0;
}

u32 os_remove_stale_temporaries(const char* dir) {
    if (!dir) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, dir, nullptr);
    DIR* d = opendir(sys);
    u32 removed = 0;
    for (struct dirent* e; d && (e = readdir(d)) != nullptr;) {
        if (!is_temp_name(e->d_name)) {
            continue;
        }
        char path[PATH_MAX];
        const int n = snprintf(path, sizeof path, "%s/%s", sys, e->d_name);
        if (n <= 0 || (u32)n >= sizeof path) {
            continue;
        }
        // A writer at work holds its temporary locked until it is renamed or removed; one that
        // can be locked was left by a writer that is gone.
        const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path, &st) && S_ISREG(st.st_mode) &&
            unlink(path) == 0) {
            removed++;
        }
        close(fd);
    }
    if (d) {
        closedir(d);
    }
    os_native_path_end(&np);
    return removed;
}

// The data goes to a temporary file first and is renamed over the target once it is on disk, so a
// crash or a full disk never leaves a half-written profile, record or replay behind.
b32 os_write_file(const char* path, const void* data, u64 size) { return os_write_file_mode(path, data, size, 0); }

b32 os_write_file_mode(const char* path, const void* data, u64 size, u32 mode) {
    if (!path) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    b32 result = 0;
    char temp[PATH_MAX + 64];
    char resolved[PATH_MAX];
    int fd = -1;
    struct stat old;
    b32 had_old = stat(sys, &old) == 0;
    // Writing through a link replaces its target, not the link.
    struct stat link;
    if (had_old && lstat(sys, &link) == 0 && S_ISLNK(link.st_mode) && realpath(sys, resolved)) {
        sys = resolved;
    }
    if (had_old && S_ISDIR(old.st_mode)) {
        QV_ERROR("os", OS_FILE_MSG_ERROR_OPENING_FOR_WRITING, path);
        goto done;
    }
    fd = temp_open(temp, sizeof temp, sys, mode ? (mode_t)mode : 0666);
    if (fd < 0) {
        QV_ERROR("os", OS_FILE_MSG_ERROR_OPENING_FOR_WRITING, path);
        goto done;
    }
    // A replaced file keeps its permissions (a key readable by its owner only stays so).
    if (mode || had_old) {
        fchmod(fd, mode ? (mode_t)mode : old.st_mode & 07777);
    }
    // The lock is held until the temporary is renamed or removed, so that no later writer takes it
    // for one left behind.
    if (size > 0xFFFFFFFFull || !write_full(fd, data, size) || fsync(fd) != 0) {
        QV_ERROR("os", OS_FILE_MSG_ERROR_WRITING_TO, path);
        unlink(temp);
        close(fd);
        goto done;
    }
    if (rename(temp, sys) != 0) {
        QV_ERROR("os", OS_FILE_MSG_ERROR_WRITING_TO, path);
        unlink(temp);
        close(fd);
        goto done;
    }
    close(fd);
    sync_parent_dir(sys);
    result = 1;
done:
    os_native_path_end(&np);
    return result;
}

u32 os_read_file_range(const char* path, u64 offset, u32 size, void* buffer) {
    if (!path || !buffer || size == 0) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    int fd = os_open_regular_file(sys, O_RDONLY);
    os_native_path_end(&np);
    if (fd < 0) {
        return 0;
    }
    i64 got = offset > (u64)INT64_MAX ? -1 : read_full(fd, buffer, size, (i64)offset);
    close(fd);
    return got < 0 ? 0 : (u32)got;
}

b32 os_write_file_range(const char* path, u64 offset, const void* data, u32 size) {
    if (!path || (!data && size > 0) || offset > (u64)INT64_MAX - size) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    int fd = os_open_regular_file(sys, O_WRONLY);
    os_native_path_end(&np);
    if (fd < 0) {
        return 0;
    }
    const u8* p = (const u8*)data;
    u32 done = 0;
    b32 ok = 1;
    while (done < size) {
        ssize_t w = pwrite(fd, p + done, size - done, (off_t)(offset + done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            ok = 0;
            break;
        }
        done += (u32)w;
    }
    close(fd);
    return ok;
}

// ---------------------------------------------------------------------------
// Sequential writers

OsAppendFile* os_append_open(const char* path) {
    if (!path) {
        return nullptr;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    // Not truncated yet: a refused open must not empty an existing recording.
    int fd = os_open_regular_file(sys, O_WRONLY | O_CREAT);
    os_native_path_end(&np);
    if (fd < 0) {
        QV_ERROR("os", OS_FILE_MSG_FAILED_OPEN_APPENDING, path);
        return nullptr;
    }
    for (u32 i = 0; i < OS_APPEND_SLOTS; i++) {
        u32 expected = 0;
        if (atomic_cas(&g_append_slots[i].in_use, &expected, 1u)) {
            // A recording always starts empty.
            if (ftruncate(fd, 0) != 0) {
                close(fd);
                atomic_store_release(&g_append_slots[i].in_use, 0u);
                QV_ERROR("os", OS_FILE_MSG_FAILED_OPEN_APPENDING, path);
                return nullptr;
            }
            g_append_slots[i].handle = fd;
            return &g_append_slots[i];
        }
    }
    close(fd);
    QV_ERROR("os", OS_FILE_MSG_APPEND_OPEN_ALL_SLOTS, (u32)OS_APPEND_SLOTS);
    return nullptr;
}

b32 os_append_write(OsAppendFile* slot, const void* data, u32 size) {
    if (!slot || !atomic_load_acquire(&slot->in_use) || slot->handle < 0) {
        return 0;
    }
    return write_full(slot->handle, data, size);
}

void os_append_close(OsAppendFile* slot) {
    if (!slot || !atomic_load_acquire(&slot->in_use)) {
        return;
    }
    if (slot->handle >= 0) {
        close(slot->handle);
    }
    slot->handle = -1;
    atomic_exchange(&slot->in_use, 0u);
}

// ---------------------------------------------------------------------------
// Names and metadata

// replace 0: the move fails when to exists (checked by the move itself, so two movers never both win).
static b32 rename_file(const char* from, const char* to, b32 replace) {
    if (!from || !to) {
        return 0;
    }
    // Both names must fit the short path form the move takes; a longer one fails.
    u16 wide_from[OS_SHORT_PATH_UNITS];
    u16 wide_to[OS_SHORT_PATH_UNITS];
    if (!os_wide_path_from_utf8(from, wide_from, OS_SHORT_PATH_UNITS) ||
        !os_wide_path_from_utf8(to, wide_to, OS_SHORT_PATH_UNITS)) {
        return 0;
    }
    OsNativePath a;
    OsNativePath b;
    const char* sys_from = os_native_path_begin(&a, from, nullptr);
    const char* sys_to = os_native_path_begin(&b, to, nullptr);
    b32 ok = 0;
    if (replace) {
        ok = rename(sys_from, sys_to) == 0;
    } else if (renameat2(AT_FDCWD, sys_from, AT_FDCWD, sys_to, RENAME_NOREPLACE) == 0) {
        ok = 1;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link is refused on an existing name as well.
        ok = link(sys_from, sys_to) == 0 && unlink(sys_from) == 0;
    }
    if (ok) {
        // The move is on disk before the call returns.
        sync_parent_dir(sys_to);
        sync_parent_dir(sys_from);
    }
    os_native_path_end(&b);
    os_native_path_end(&a);
    return ok;
}

b32 os_rename_file(const char* from, const char* to) { return rename_file(from, to, 1); }

b32 os_rename_file_new(const char* from, const char* to) { return rename_file(from, to, 0); }

b32 os_delete_file(const char* path) {
    if (!path) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    b32 ok = unlink(sys) == 0;
    os_native_path_end(&np);
    return ok;
}

static void attribute_data_from_statx(OsFileAttributeData* out, const struct statx* sx, u32 attributes) {
    out->attributes = attributes;
    if (sx->stx_mask & STATX_BTIME) {
        out->creation_time = filetime_of(sx->stx_btime.tv_sec, sx->stx_btime.tv_nsec);
    } else {
        out->creation_time = filetime_of(sx->stx_ctime.tv_sec, sx->stx_ctime.tv_nsec);
    }
    out->access_time = filetime_of(sx->stx_atime.tv_sec, sx->stx_atime.tv_nsec);
    out->last_write_time = filetime_of(sx->stx_mtime.tv_sec, sx->stx_mtime.tv_nsec);
    // A directory has no size of its own to report (its on-disk block size means nothing to callers).
    u64 size = S_ISDIR(sx->stx_mode) ? 0 : sx->stx_size;
    out->size_high = (u32)(size >> 32);
    out->size_low = (u32)size;
}

b32 os_file_attributes(const char* path, OsFileAttributeData* out) {
    if (!path || !out) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    const u32 mask = STATX_BASIC_STATS | STATX_BTIME;
    struct statx link;
    b32 ok = statx(AT_FDCWD, sys, AT_SYMLINK_NOFOLLOW, mask, &link) == 0;
    if (ok) {
        attribute_data_from_statx(out, &link, os_attributes_from_mode(link.stx_mode));
        if (S_ISLNK(link.stx_mode)) {
            // A link reports its target's attributes, time and size; creation and access stay the link's.
            struct statx target;
            ok = statx(AT_FDCWD, sys, 0, STATX_BASIC_STATS, &target) == 0;
            if (ok) {
                u64 size = S_ISDIR(target.stx_mode) ? 0 : target.stx_size;
                out->attributes = os_attributes_from_mode(target.stx_mode);
                out->last_write_time = filetime_of(target.stx_mtime.tv_sec, target.stx_mtime.tv_nsec);
                out->size_high = (u32)(size >> 32);
                out->size_low = (u32)size;
            }
        }
    }
    os_native_path_end(&np);
    return ok;
}

u32 os_path_attributes(const char* path) {
    if (!path) {
        return OS_INVALID_FILE_ATTRIBUTES;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    u32 attributes = OS_INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (lstat(sys, &st) == 0) {
        attributes = os_attributes_from_mode(st.st_mode);
        // A link to a directory is a directory link, as the link operations expect.
        struct stat target;
        if (S_ISLNK(st.st_mode) && stat(sys, &target) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= OS_FILE_ATTRIBUTE_DIRECTORY;
        }
    }
    os_native_path_end(&np);
    return attributes;
}

b32 os_file_exists(const char* path) {
    OsFileAttributeData data;
    return os_file_attributes(path, &data);
}

OsFileInfo* os_file_stat(OsFileInfo* out, const char* path) {
    memset(out, 0, sizeof *out);
    OsFileAttributeData data;
    if (!os_file_attributes(path, &data)) {
        return out;
    }
    out->exists = 1;
    out->size = ((u64)data.size_high << 32) | data.size_low;
    out->mtime = (data.last_write_time - OS_FILETIME_UNIX_EPOCH) / 10;
    return out;
}

u64 os_file_size(const char* path) {
    OsFileAttributeData data;
    if (!os_file_attributes(path, &data) || (data.attributes & OS_FILE_ATTRIBUTE_DIRECTORY)) {
        return 0;
    }
    return ((u64)data.size_high << 32) | data.size_low;
}

// There are no share modes here, so "another process has it open without sharing" is approximated
// by a non-blocking exclusive lock probe: the file counts as in use while another holder keeps an
// advisory lock on it (writers that lock their files, such as a running updater). A file that is
// merely open elsewhere without a lock reads as free.
b32 os_file_in_use(const char* path) {
    if (!path) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    int fd = open(sys, O_RDONLY | O_CLOEXEC);
    os_native_path_end(&np);
    if (fd < 0) {
        return !(errno == ENOENT || errno == ENOTDIR);
    }
    b32 busy = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        busy = 1;
    } else {
        flock(fd, LOCK_UN);
    }
    close(fd);
    return busy;
}

b32 os_file_set_mtime(const char* path, u64 unix_us) {
    if (!path) {
        return 0;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)(unix_us / 1000000ull);
    times[1].tv_nsec = (long)(unix_us % 1000000ull) * 1000L;
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    b32 ok = utimensat(AT_FDCWD, sys, times, 0) == 0;
    os_native_path_end(&np);
    return ok;
}

b32 os_file_set_executable(const char* path) {
    if (!path) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    struct stat st;
    b32 ok = 0;
    if (stat(sys, &st) == 0) {
        mode_t mode = st.st_mode & 07777;
        ok = chmod(sys, mode | ((mode & 0444) >> 2)) == 0;
    }
    os_native_path_end(&np);
    return ok;
}

u64 os_file_hash(const char* path, i32* ok) {
    *ok = 0;
    if (!path) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    int fd = open(sys, O_RDONLY | O_CLOEXEC);
    os_native_path_end(&np);
    if (fd < 0) {
        return 0;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // The fallback arena of a thread without a context is smaller than one chunk: no buffer then.
    u8* chunk = nullptr;
    if (arena_remaining_clamped(scratch.temp.arena) >= (u64)OS_HASH_CHUNK + 256) {
        chunk = (u8*)arena_push(scratch.temp.arena, OS_HASH_CHUNK, 16, 0);
    }
    u64 h = 0xcbf29ce484222325ull;
    b32 ended = 0;
    while (chunk) {
        ssize_t r = read(fd, chunk, OS_HASH_CHUNK);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (r == 0) {
            ended = 1;
            break;
        }
        for (ssize_t i = 0; i < r; i++) {
            h ^= chunk[i];
            h *= 0x100000001b3ull;
        }
    }
    tctx_temp_end(&scratch.temp);
    close(fd);
    if (!ended) {
        return 0;
    }
    *ok = 1;
    return h;
}

// ---------------------------------------------------------------------------
// Standard streams

u32 os_stdin_read(void* buffer, u32 capacity, i32* eof) {
    if (eof) {
        *eof = 0;
    }
    if (!buffer || capacity == 0) {
        return 0;
    }
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) {
        if (eof) {
            *eof = 1;
        }
        return 0;
    }
    u32 want;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        int waiting = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) {
            if (eof) {
                *eof = 1;
            }
            return 0;
        }
        if (waiting <= 0) {
            // Nothing waiting: either the writer is still there (empty) or it has gone (hang-up; a
            // socket whose peer stopped sending shows a read hang-up). Bytes that came meanwhile
            // are read by the next call before the end is reported.
            struct pollfd p = {STDIN_FILENO, POLLIN | POLLRDHUP, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) &&
                ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting <= 0) {
                if (eof) {
                    *eof = 1;
                }
            }
            return 0;
        }
        want = (u32)waiting < capacity ? (u32)waiting : capacity;
    } else if (S_ISREG(st.st_mode)) {
        want = capacity;
    } else {
        return 0;
    }
    ssize_t r;
    do {
        r = read(STDIN_FILENO, buffer, want);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        if (eof) {
            *eof = 1;
        }
        return 0;
    }
    return (u32)r;
}

void os_stdout_write(const void* data, u32 size) {
    if (data && size > 0) {
        fwrite(data, 1, size, stdout);
    }
    fflush(stdout);
}
