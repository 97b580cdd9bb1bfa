#include "qv/src/os/os_file_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/src/lib/memory.h"

// File names, last-write time (content writes and time changes), and the directory bookkeeping
// that keeps the tree's watches in step.
#define WATCH_MASK                                                                                        \
    (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_DONT_FOLLOW | IN_ONLYDIR | \
     IN_EXCL_UNLINK)

static b32 handle_valid(i32 fd) { return fd != 0 && fd != -1; }

// Appends text to a bounded buffer (the result is cut, always NUL-terminated).
static u32 append_cut(char* out, u32 used, u32 capacity, const char* text, u32 n) {
    u32 room = capacity - 1 - used;
    u32 take = n < room ? n : room;
    memcpy(out + used, text, take);
    out[used + take] = 0;
    return used + take;
}

// The full path of a watched directory into out (4096 bytes); 0 when it does not fit.
static b32 watch_dir_path(const OsFileWatchEntry* e, const OsFileWatchDir* d, char* out) {
    u32 n = e->path_len;
    if ((u64)n + 1 + d->name_length + 1 > 4096) {
        return 0;
    }
    memcpy(out, e->path, n);
    if (d->name_length) {
        out[n++] = '/';
        memcpy(out + n, e->names + d->name_offset, d->name_length);
        n += d->name_length;
    }
    out[n] = 0;
    return 1;
}

static OsFileWatchDir* watch_find(OsFileWatchEntry* e, i32 wd) {
    for (u32 i = 0; i < e->dir_count; i++) {
        if (e->dirs[i].wd == wd) {
            return &e->dirs[i];
        }
    }
    return nullptr;
}

// Watches the directory at rel (relative to the root; "" for the root). The slot's index, or -1
// when it cannot be watched; *added is 1 when it was not watched before.
static i32 watch_add(OsFileWatchEntry* e, const char* rel, u32 rel_len, b32* added) {
    *added = 0;
    char full[4096];
    if ((u64)e->path_len + 1 + rel_len + 1 > sizeof full) {
        return -1;
    }
    memcpy(full, e->path, e->path_len);
    u32 n = e->path_len;
    if (rel_len) {
        full[n++] = '/';
        memcpy(full + n, rel, rel_len);
        n += rel_len;
    }
    full[n] = 0;
    i32 wd = inotify_add_watch(e->event, full, WATCH_MASK);
    if (wd < 0) {
        return -1;
    }
    OsFileWatchDir* known = watch_find(e, wd);
    if (known) {
        return (i32)(known - e->dirs);
    }
    OsFileWatchDir* slot = nullptr;
    for (u32 i = 0; i < e->dir_count; i++) {
        if (e->dirs[i].wd == -1) {
            slot = &e->dirs[i];
            break;
        }
    }
    if (!slot && e->dir_count < OS_FILE_WATCH_MAX_DIRS) {
        slot = &e->dirs[e->dir_count++];
    }
    if (!slot || e->names_used + rel_len > OS_FILE_WATCH_NAMES_BYTES) {
        inotify_rm_watch(e->event, wd);
        if (!e->full_logged) {
            e->full_logged = 1;
            QV_WARN("os", OS_FILE_WATCH_MSG_WATCHER_TOO_MANY_DIRECTORIES, e->path);
        }
        return -1;
    }
    slot->wd = wd;
    slot->name_offset = e->names_used;
    slot->name_length = rel_len;
    memcpy(e->names + e->names_used, rel, rel_len);
    e->names_used += rel_len;
    *added = 1;
    return (i32)(slot - e->dirs);
}

// Where the events of one collection go.
struct WatchScanSink {
    OsFileWatchEvent* events;
    i32 capacity;
    i32 count;
};

static void event_write(WatchScanSink* sink, const OsFileWatchEntry* e, u32 kind, const char* rel, u32 rel_len,
                        const char* name, u32 name_len) {
    if (!sink || sink->count >= sink->capacity) {
        return;
    }
    OsFileWatchEvent* ev = &sink->events[sink->count++];
    ev->kind = kind;
    u32 used = append_cut(ev->path, 0, OS_FILE_WATCH_PATH_BYTES, e->path, e->path_len);
    if (rel_len) {
        used = append_cut(ev->path, used, OS_FILE_WATCH_PATH_BYTES, "/", 1);
        used = append_cut(ev->path, used, OS_FILE_WATCH_PATH_BYTES, rel, rel_len);
    }
    used = append_cut(ev->path, used, OS_FILE_WATCH_PATH_BYTES, "/", 1);
    append_cut(ev->path, used, OS_FILE_WATCH_PATH_BYTES, name, name_len);
}

#define WATCH_QUEUE_NEW 0x80000000u

// Watches the directory rel and every directory below it. With a sink, the files met in
// directories that were not watched before count as added: they appeared before their directory
// was watched.
static void watch_tree(OsFileWatchEntry* e, const char* rel, u32 rel_len, WatchScanSink* sink) {
    static thread_local u32 queue[OS_FILE_WATCH_MAX_DIRS + 1];
    u32 head = 0;
    u32 tail = 0;
    b32 added = 0;
    i32 first = watch_add(e, rel, rel_len, &added);
    if (first < 0) {
        return;
    }
    queue[tail++] = (u32)first | (added ? WATCH_QUEUE_NEW : 0);
    while (head < tail) {
        u32 item = queue[head++];
        b32 report = sink && (item & WATCH_QUEUE_NEW);
        OsFileWatchDir* d = &e->dirs[item & ~WATCH_QUEUE_NEW];
        char full[4096];
        if (d->wd == -1 || !watch_dir_path(e, d, full)) {
            continue;
        }
        DIR* dir = opendir(full);
        if (!dir) {
            continue;
        }
        struct dirent* ent;
        while ((ent = readdir(dir)) != nullptr) {
            const char* name = ent->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
                continue;
            }
            b32 is_dir = ent->d_type == DT_DIR;
            if (ent->d_type == DT_UNKNOWN) {
                struct stat st;
                is_dir = fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            u32 name_len = (u32)strlen(name);
            if (!is_dir) {
                if (report) {
                    event_write(sink, e, OS_FILE_WATCH_ADDED, e->names + d->name_offset, d->name_length, name,
                                name_len);
                }
                continue;
            }
            char child[4096];
            u32 cn = 0;
            if ((u64)d->name_length + 1 + name_len + 1 > sizeof child) {
                continue;
            }
            if (d->name_length) {
                memcpy(child, e->names + d->name_offset, d->name_length);
                cn = d->name_length;
                child[cn++] = '/';
            }
            memcpy(child + cn, name, name_len);
            cn += name_len;
            i32 slot = watch_add(e, child, cn, &added);
            // A directory reached twice (through a rename race) is not queued again.
            if (slot >= 0 && tail < OS_FILE_WATCH_MAX_DIRS + 1 && (added || sink == nullptr)) {
                queue[tail++] = (u32)slot | (added ? WATCH_QUEUE_NEW : 0);
            }
        }
        closedir(dir);
    }
}

// Forgets the watches of rel and everything below it (the directory went away or was renamed).
static void watch_forget_tree(OsFileWatchEntry* e, const char* rel, u32 rel_len) {
    for (u32 i = 0; i < e->dir_count; i++) {
        OsFileWatchDir* d = &e->dirs[i];
        if (d->wd == -1 || d->name_length < rel_len || memcmp(e->names + d->name_offset, rel, rel_len) != 0) {
            continue;
        }
        if (d->name_length == rel_len || e->names[d->name_offset + rel_len] == '/') {
            inotify_rm_watch(e->event, d->wd);
            d->wd = -1;
        }
    }
}

static void entry_close(OsFileWatchEntry* e) {
    if (handle_valid(e->event)) {
        close(e->event);
    }
    e->event = -1;
    if (handle_valid(e->dir)) {
        close(e->dir);
    }
    e->dir = -1;
}

void os_file_watcher_destroy(OsFileWatcher* watcher) {
    if (!watcher) {
        return;
    }
    for (u32 i = 0; i < watcher->count && i < OS_FILE_WATCH_MAX_ENTRIES; i++) {
        entry_close(&watcher->entries[i]);
    }
}

OsFileWatcher* os_file_watcher_create(const char* const* paths, u32 count, Allocator* allocator) {
    if (count == 0 || count > OS_FILE_WATCH_MAX_ENTRIES || !paths || !allocator) {
        return nullptr;
    }
    OsFileWatcher* w = (OsFileWatcher*)allocator->alloc(allocator->user, sizeof(OsFileWatcher), 16, 1);
    if (!w) {
        return nullptr;
    }
    memset(w, 0, sizeof *w);
    w->count = count;
    b32 failed = 0;
    for (u32 i = 0; i < count && !failed; i++) {
        OsFileWatchEntry* e = &w->entries[i];
        const char* path = paths[i] ? paths[i] : "";
        u64 len = strlen(path);
        if (len >= OS_FILE_WATCH_PATH_BYTES) {
            QV_ERROR("os", OS_FILE_WATCH_MSG_WATCHER_PATH_TOO_LONG, path);
            failed = 1;
            break;
        }
        memcpy(e->path, path, len + 1);
        for (u64 k = 0; k < len; k++) {
            if (e->path[k] == '\\') {
                e->path[k] = '/';
            }
        }
        // A trailing separator would double in every reported path.
        while (len > 1 && e->path[len - 1] == '/') {
            e->path[--len] = 0;
        }
        e->path_len = (u32)len;
        e->dir = open(e->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (e->dir < 0) {
            e->dir = -1;
            QV_ERROR("os", OS_FILE_WATCH_MSG_WATCHER_FAILED_OPEN_DIRECTORY, path);
            failed = 1;
            break;
        }
        e->event = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (e->event < 0) {
            e->event = -1;
            close(e->dir);
            e->dir = -1;
            QV_ERROR("os", OS_FILE_WATCH_MSG_WATCHER_FAILED_CREATE_EVENT);
            failed = 1;
            break;
        }
        b32 added = 0;
        if (watch_add(e, "", 0, &added) < 0) {
            QV_ERROR("os", OS_FILE_WATCH_MSG_WATCHER_FAILED_ISSUE_INITIAL, path);
            failed = 1;
            break;
        }
        watch_tree(e, "", 0, nullptr);
    }
    if (failed) {
        os_file_watcher_destroy(w);
        return nullptr;
    }
    return w;
}

// Reads the entry's waiting change records once and turns them into events (up to the sink's
// capacity; the rest of that read is lost). A queue overflow gives no events and renews the watches.
static void entry_collect(OsFileWatchEntry* e, WatchScanSink* sink) {
    ssize_t n = read(e->event, e->buffer, sizeof e->buffer);
    if (n <= 0) {
        return;
    }
    b32 overflow = 0;
    for (ssize_t off = 0; off + (ssize_t)sizeof(struct inotify_event) <= n;) {
        const struct inotify_event* ev = (const struct inotify_event*)(e->buffer + off);
        off += (ssize_t)sizeof(struct inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
            overflow = 1;
        }
    }
    for (ssize_t off = 0; off + (ssize_t)sizeof(struct inotify_event) <= n;) {
        const struct inotify_event* ev = (const struct inotify_event*)(e->buffer + off);
        off += (ssize_t)sizeof(struct inotify_event) + ev->len;
        if (ev->mask & IN_IGNORED) {
            OsFileWatchDir* d = watch_find(e, ev->wd);
            if (d) {
                d->wd = -1;
            }
            continue;
        }
        OsFileWatchDir* d = watch_find(e, ev->wd);
        if (!d || ev->len == 0) {
            continue;
        }
        const char* name = ev->name;
        u32 name_len = (u32)strnlen(name, ev->len);
        // Copy the directory's relative path: watch_tree may add slots and names.
        char rel[4096];
        u32 rel_len = d->name_length;
        memcpy(rel, e->names + d->name_offset, rel_len);
        if (ev->mask & IN_ISDIR) {
            if (rel_len + 1 + name_len + 1 > sizeof rel) {
                continue;
            }
            char child[4096];
            u32 cn = 0;
            if (rel_len) {
                memcpy(child, rel, rel_len);
                cn = rel_len;
                child[cn++] = '/';
            }
            memcpy(child + cn, name, name_len);
            cn += name_len;
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                watch_tree(e, child, cn, overflow ? nullptr : sink);
            } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                watch_forget_tree(e, child, cn);
            }
            continue;
        }
        if (overflow) {
            continue;
        }
        u32 kind = OS_FILE_WATCH_MODIFIED;
        if (ev->mask & IN_CREATE) {
            kind = OS_FILE_WATCH_ADDED;
        } else if (ev->mask & IN_DELETE) {
            kind = OS_FILE_WATCH_REMOVED;
        } else if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO)) {
            kind = OS_FILE_WATCH_RENAMED;
        }
        event_write(sink, e, kind, rel, rel_len, name, name_len);
    }
    if (overflow) {
        // Directories made while the queue was full were never seen: watch what is there now.
        watch_tree(e, "", 0, nullptr);
    }
}

b32 os_file_watcher_wait(OsFileWatcher* watcher, OsFileWatchEvent* events, i32 capacity, i32* out_count) {
    if (!watcher || watcher->count == 0) {
        return 0;
    }
    struct pollfd fds[OS_FILE_WATCH_MAX_ENTRIES];
    u32 count = watcher->count;
    for (u32 i = 0; i < count; i++) {
        fds[i].fd = watcher->entries[i].event;
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    int rc;
    do {
        rc = poll(fds, count, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return 0;
    }
    WatchScanSink sink = {events, events ? (capacity > 0 ? capacity : 0) : 0, 0};
    for (u32 i = 0; i < count; i++) {
        if (fds[i].revents & POLLIN) {
            entry_collect(&watcher->entries[i], &sink);
        }
    }
    if (out_count) {
        *out_count = sink.count;
    }
    return sink.count > 0;
}

void os_file_watcher_drain(OsFileWatcher* watcher) {
    if (!watcher || watcher->count == 0) {
        return;
    }
    for (;;) {
        struct pollfd fds[OS_FILE_WATCH_MAX_ENTRIES];
        for (u32 i = 0; i < watcher->count; i++) {
            fds[i].fd = watcher->entries[i].event;
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }
        if (poll(fds, watcher->count, 0) <= 0) {
            return;
        }
        for (u32 i = 0; i < watcher->count; i++) {
            if (fds[i].revents & POLLIN) {
                // Records are discarded, but the tree's watches still follow its directories.
                entry_collect(&watcher->entries[i], nullptr);
            }
        }
    }
}
