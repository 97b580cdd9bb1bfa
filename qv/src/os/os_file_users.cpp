#include "qv/src/os/os_file_users.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include "qv/src/os/os_dir.h"

// Every /proc/<pid>/exe and /proc/<pid>/fd/<n> link: stat follows it to the file itself.
static b32 link_is(const char* link, dev_t dev, ino_t ino) {
    struct stat st;
    return stat(link, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

static b32 is_number(const char* s) {
    if (!*s) {
        return 0;
    }
    for (; *s; s++) {
        if (*s < '0' || *s > '9') {
            return 0;
        }
    }
    return 1;
}

b32 os_file_held_by_process(const char* path) {
    if (!path) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, path, nullptr);
    struct stat target;
    const int found = stat(sys, &target);
    os_native_path_end(&np);
    if (found != 0) {
        return 0;
    }
    DIR* procs = opendir("/proc");
    if (!procs) {
        return 0;
    }
    b32 held = 0;
    char link[600];  // "/proc/<name>/fd/<name>" with names of up to 255 bytes
    while (!held) {
        const dirent* p = readdir(procs);
        if (!p) {
            break;
        }
        if (!is_number(p->d_name)) {
            continue;
        }
        snprintf(link, sizeof link, "/proc/%s/exe", p->d_name);
        if (link_is(link, target.st_dev, target.st_ino)) {
            held = 1;
            break;
        }
        char fd_dir[300];
        snprintf(fd_dir, sizeof fd_dir, "/proc/%s/fd", p->d_name);
        DIR* fds = opendir(fd_dir);
        if (!fds) {
            continue;  // gone, or not ours to inspect
        }
        for (const dirent* f = readdir(fds); f && !held; f = readdir(fds)) {
            if (!is_number(f->d_name)) {
                continue;
            }
            snprintf(link, sizeof link, "%s/%s", fd_dir, f->d_name);
            held = link_is(link, target.st_dev, target.st_ino);
        }
        closedir(fds);
    }
    closedir(procs);
    return held;
}
