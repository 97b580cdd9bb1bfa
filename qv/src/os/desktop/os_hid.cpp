#include "qv/src/os/desktop/os_hid.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#define OS_HID_PATH_MAX 512
// Changes waiting to be polled; more are dropped (the next register finds the devices again).
#define OS_HID_CHANGE_QUEUE 64u

struct OsHidOpen {
    i32 handle;
    int fd;
};

struct OsHidState {
    char device_dir[OS_HID_PATH_MAX];
    char class_dir[OS_HID_PATH_MAX];
    int watch_fd;  // -1 when not registered
    OsHidChange changes[OS_HID_CHANGE_QUEUE];
    u32 change_start, change_count;
    OsHidOpen open[OS_HID_MAX_OPEN];
    u32 open_count;
};

static OsHidState g_hid = {"/dev", "/sys/class", -1, {}, 0, 0, {}, 0};

void os_hid_set_roots(const char* device_dir, const char* class_dir) {
    snprintf(g_hid.device_dir, sizeof g_hid.device_dir, "%s", device_dir ? device_dir : "/dev");
    snprintf(g_hid.class_dir, sizeof g_hid.class_dir, "%s", class_dir ? class_dir : "/sys/class");
}

// "hidraw<N>" -> N; -1 for any other name.
static i32 node_number(const char* name, const char* prefix) {
    const size_t n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0 || name[n] == 0) return -1;
    i64 v = 0;
    for (const char* p = name + n; *p; ++p) {
        if (*p < '0' || *p > '9' || v > 0xFFFFFF) return -1;
        v = v * 10 + (*p - '0');
    }
    return (i32)v;
}

static void queue_change(b32 arrival, i32 handle) {
    if (g_hid.change_count == OS_HID_CHANGE_QUEUE) return;
    g_hid.changes[(g_hid.change_start + g_hid.change_count++) % OS_HID_CHANGE_QUEUE] = OsHidChange{arrival, handle};
}

// Reads a whole small file of the device tree; its size, or -1.
static i64 read_small(const char* path, u8* out, u32 capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    i64 total = 0;
    while ((u64)total < capacity) {
        const ssize_t n = read(fd, out + total, capacity - (u64)total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    close(fd);
    return total;
}

static b32 device_file(i32 handle, const char* file, char* out, u32 capacity) {
    return snprintf(out, capacity, "%s/hidraw/hidraw%d/device/%s", g_hid.class_dir, handle, file) < (int)capacity;
}

b32 os_hid_descriptor_is_game_pad(const u8* d, u32 size) {
    // Short items up to the first collection: the usage page (global) and usage (local) in force
    // there name the device's top-level application.
    u32 page = 0, usage = 0;
    for (u32 i = 0; i < size;) {
        const u8 prefix = d[i];
        if (prefix == 0xFE) {  // long item: size in the next byte
            if (i + 1 >= size) return 0;
            i += 3u + d[i + 1];
            continue;
        }
        static const u32 sizes[4] = {0, 1, 2, 4};
        const u32 n = sizes[prefix & 3u];
        if (i + 1 + n > size) return 0;
        u32 v = 0;
        for (u32 k = 0; k < n; ++k) v |= (u32)d[i + 1 + k] << (8 * k);
        const u8 tag = prefix & 0xFCu;
        if (tag == 0x04) page = v;  // usage page
        if (tag == 0x08) {          // usage; a four-byte usage carries its own page
            if (n == 4) {
                page = v >> 16;
                v &= 0xFFFFu;
            }
            usage = v;
        }
        if (tag == 0xA0) return page == 1 && usage == 5;  // collection
        i += 1 + n;
    }
    return 0;
}

b32 os_hid_is_game_pad(i32 handle) {
    char path[OS_HID_PATH_MAX];
    u8 d[4096];
    if (!device_file(handle, "report_descriptor", path, sizeof path)) return 0;
    const i64 n = read_small(path, d, sizeof d);
    return n > 0 && os_hid_descriptor_is_game_pad(d, (u32)n);
}

b32 os_hid_device_info(i32 handle, OsHidDeviceInfo* out) {
    char path[OS_HID_PATH_MAX];
    char text[4097];
    if (!device_file(handle, "uevent", path, sizeof path)) return 0;
    const i64 n = read_small(path, (u8*)text, sizeof text - 1);
    if (n <= 0) return 0;
    text[n] = 0;
    // "HID_ID=<bus>:<vendor>:<product>", each in hexadecimal.
    for (const char* line = text; *line;) {
        unsigned bus = 0, vendor = 0, product = 0;
        if (strncmp(line, "HID_ID=", 7) == 0 && sscanf(line + 7, "%x:%x:%x", &bus, &vendor, &product) == 3) {
            *out = OsHidDeviceInfo{bus, vendor & 0xFFFFu, product & 0xFFFFu};
            return 1;
        }
        const char* nl = strchr(line, '\n');
        if (!nl) break;
        line = nl + 1;
    }
    return 0;
}

static OsHidOpen* find_open(i32 handle) {
    for (u32 i = 0; i < g_hid.open_count; ++i)
        if (g_hid.open[i].handle == handle) return &g_hid.open[i];
    return nullptr;
}

b32 os_hid_open(i32 handle) {
    if (find_open(handle)) return 1;
    if (g_hid.open_count == OS_HID_MAX_OPEN) return 0;
    char path[OS_HID_PATH_MAX];
    if (snprintf(path, sizeof path, "%s/hidraw%d", g_hid.device_dir, handle) >= (int)sizeof path) return 0;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    g_hid.open[g_hid.open_count++] = OsHidOpen{handle, fd};
    return 1;
}

void os_hid_close(i32 handle) {
    OsHidOpen* o = find_open(handle);
    if (!o) return;
    close(o->fd);
    *o = g_hid.open[--g_hid.open_count];
}

i32 os_hid_read(i32 handle, u8* out, u32 capacity) {
    OsHidOpen* o = find_open(handle);
    if (!o) return -1;
    for (;;) {
        const ssize_t n = read(o->fd, out, capacity);
        if (n >= 0) return (i32)n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// The device tree's directory of the HID device a node belongs to, resolved; 0 when unknown.
static b32 hid_device_dir(const char* node_name, char* out) {
    char path[OS_HID_PATH_MAX];
    int n = -1;
    if (node_number(node_name, "hidraw") >= 0) {
        n = snprintf(path, sizeof path, "%s/hidraw/%s/device", g_hid.class_dir, node_name);
    } else if (node_number(node_name, "event") >= 0) {
        // An input node's parent is the input device, whose parent is the HID device.
        n = snprintf(path, sizeof path, "%s/input/%s/device/device", g_hid.class_dir, node_name);
    }
    return n > 0 && n < (int)sizeof path && realpath(path, out) != nullptr;
}

b32 os_hid_is_device_of(i32 handle, const char* node_path) {
    if (!node_path) return 0;
    const char* slash = strrchr(node_path, '/');
    char mine[PATH_MAX], theirs[PATH_MAX], name[32];
    snprintf(name, sizeof name, "hidraw%d", handle);
    if (!hid_device_dir(name, mine) || !hid_device_dir(slash ? slash + 1 : node_path, theirs)) return 0;
    return strcmp(mine, theirs) == 0;
}

void os_hid_unregister() {
    while (g_hid.open_count) os_hid_close(g_hid.open[0].handle);
    if (g_hid.watch_fd >= 0) close(g_hid.watch_fd);
    g_hid.watch_fd = -1;
    g_hid.change_start = g_hid.change_count = 0;
}

b32 os_hid_register() {
    os_hid_unregister();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return 0;
    if (inotify_add_watch(fd, g_hid.device_dir, IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR) < 0) {
        close(fd);
        return 0;
    }
    g_hid.watch_fd = fd;
    DIR* dir = opendir(g_hid.device_dir);
    if (dir) {
        while (const dirent* e = readdir(dir)) {
            const i32 handle = node_number(e->d_name, "hidraw");
            if (handle >= 0 && os_hid_is_game_pad(handle)) queue_change(1, handle);
        }
        closedir(dir);
    }
    return 1;
}

// Moves the watch's notifications into the change queue.
static void drain_watch() {
    if (g_hid.watch_fd < 0) return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(g_hid.watch_fd, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
            const inotify_event* e = (const inotify_event*)(buf + at);
            at += (ssize_t)sizeof(inotify_event) + e->len;
            const i32 handle = e->len ? node_number(e->name, "hidraw") : -1;
            if (handle < 0) continue;
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                // Only game pads are announced, as a registration for game pads would be.
                if (os_hid_is_game_pad(handle)) queue_change(1, handle);
            } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                queue_change(0, handle);
            }
        }
    }
}

b32 os_hid_poll_change(OsHidChange* out) {
    if (g_hid.change_count == 0) drain_watch();
    if (g_hid.change_count == 0) return 0;
    *out = g_hid.changes[g_hid.change_start];
    g_hid.change_start = (g_hid.change_start + 1) % OS_HID_CHANGE_QUEUE;
    --g_hid.change_count;
    return 1;
}
