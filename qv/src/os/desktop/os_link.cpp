#include "qv/src/os/desktop/os_link.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_vmem.h"

#define LINK_PATH_BYTES 4096
// Units of the texts a shortcut holds, terminator included.
#define SHORTCUT_PATH_UNITS 1024
#define SHORTCUT_DESCRIPTION_UNITS 256

static void copy_forward_slashes(char* out, const char* in, u64 n) {
    for (u64 i = 0; i < n; i++) {
        out[i] = in[i] == '\\' ? '/' : in[i];
    }
    out[n] = 0;
}

b32 os_is_link(const char* path) {
    u32 attributes = os_path_attributes(path);
    return attributes != OS_INVALID_FILE_ATTRIBUTES && (attributes & OS_FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

b32 os_remove_link(const char* path) {
    if (!os_is_link(path)) {
        return 0;
    }
    // A link to a directory is still a single directory entry here: unlinking it leaves the target alone.
    return os_delete_file(path);
}

static b32 make_symlink(const char* target, const char* link) {
    char t[LINK_PATH_BYTES];
    char l[LINK_PATH_BYTES];
    u64 nt = strlen(target);
    u64 nl = strlen(link);
    if (nt >= sizeof t || nl >= sizeof l) {
        return 0;
    }
    copy_forward_slashes(t, target, nt);
    copy_forward_slashes(l, link, nl);
    return symlink(t, l) == 0;
}

b32 os_create_symlink(const char* target, const char* link) {
    if (!target || !link || !target[0] || !link[0]) {
        return 0;
    }
    os_delete_file(link);
    os_directory_remove_empty(link);
    return make_symlink(target, link);
}

// Folds "." and ".." and repeated separators of an absolute path in place; its new length.
static u64 fold_path(char* path, u64 n) {
    u64 out = 0;
    u64 i = 0;
    while (i < n) {
        while (i < n && path[i] == '/') {
            i++;
        }
        u64 start = i;
        while (i < n && path[i] != '/') {
            i++;
        }
        u64 len = i - start;
        if (len == 0 || (len == 1 && path[start] == '.')) {
            continue;
        }
        if (len == 2 && path[start] == '.' && path[start + 1] == '.') {
            while (out > 0 && path[out - 1] != '/') {
                out--;
            }
            if (out > 0) {
                out--;
            }
            continue;
        }
        path[out++] = '/';
        memmove(path + out, path + start, len);
        out += len;
    }
    if (out == 0) {
        path[out++] = '/';
    }
    path[out] = 0;
    return out;
}

// The full path of target resolved against the directory of link; its length, 0 on failure.
static u64 resolve_against_link(const char* link, const char* target, char* out, u64 capacity) {
    u64 nt = strlen(target);
    char base[LINK_PATH_BYTES];
    u64 nb = 0;
    if (target[0] == '/' || target[0] == '\\') {
        nb = 0;
    } else {
        u64 nl = strlen(link);
        u64 dir_len = 0;
        for (u64 i = 0; i < nl; i++) {
            if (link[i] == '/' || link[i] == '\\') {
                dir_len = i;
            }
        }
        b32 link_absolute = link[0] == '/' || link[0] == '\\';
        if (!link_absolute) {
            if (!os_current_dir(base, sizeof base)) {
                return 0;
            }
            nb = strlen(base);
        }
        if (dir_len > 0 || link_absolute) {
            if (nb + 1 + dir_len >= sizeof base) {
                return 0;
            }
            base[nb++] = '/';
            for (u64 i = 0; i < dir_len; i++) {
                base[nb++] = link[i] == '\\' ? '/' : link[i];
            }
        }
    }
    if (nb + 1 + nt + 1 > capacity) {
        return 0;
    }
    memcpy(out, base, nb);
    out[nb] = '/';
    copy_forward_slashes(out + nb + 1, target, nt);
    return fold_path(out, nb + 1 + nt);
}

b32 os_create_junction(const char* link, const char* target) {
    if (!link || !target || !link[0] || !target[0]) {
        return 0;
    }
    char full[LINK_PATH_BYTES * 2];
    u64 n = resolve_against_link(link, target, full, sizeof full);
    if (n == 0) {
        return 0;
    }
    u32 units = utf8_to_utf16((const u8*)full, (u32)n, nullptr, 0);
    if (units == 0 || units > OS_JUNCTION_TARGET_MAX_UNITS) {
        return 0;
    }
    if (os_is_link(link)) {
        os_remove_link(link);
    }
    os_delete_file(link);
    os_directory_remove_empty(link);
    // The link's parents must exist; the link itself is the directory's stand-in.
    u64 nl = strlen(link);
    u64 dir_len = 0;
    for (u64 i = 0; i < nl; i++) {
        if (link[i] == '/' || link[i] == '\\') {
            dir_len = i;
        }
    }
    if (dir_len > 0) {
        char parent[LINK_PATH_BYTES];
        if (dir_len >= sizeof parent) {
            return 0;
        }
        memcpy(parent, link, dir_len);
        parent[dir_len] = 0;
        if (!os_directory_create(parent)) {
            return 0;
        }
    }
    return make_symlink(full, link);
}

b32 os_read_link(const char* path, char* out, u32 capacity) {
    if (!path || !out || capacity == 0 || !os_is_link(path)) {
        return 0;
    }
    char sys[LINK_PATH_BYTES];
    char text[LINK_PATH_BYTES];
    u64 np = strlen(path);
    if (np >= sizeof sys) {
        return 0;
    }
    copy_forward_slashes(sys, path, np);
    ssize_t n = readlink(sys, text, sizeof text);
    if (n <= 0 || (u64)n >= sizeof text || (u64)n > capacity - 1) {
        return 0;
    }
    memcpy(out, text, (u64)n);
    out[n] = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Shortcuts

// Bounded text building for the entry file.
struct EntryText {
    char* data;
    u64 capacity;
    u64 length;
};

static void entry_put(EntryText* t, const char* s, u64 n) {
    QV_ASSERT_MSG(t->length + n <= t->capacity, OS_LINK_MSG_CREATE_SHORTCUT_ENTRY_TEXT);
    memcpy(t->data + t->length, s, n);
    t->length += n;
}

static void entry_cstr(EntryText* t, const char* s) { entry_put(t, s, strlen(s)); }

// A value under the entry format's escapes, so that no text can end its line or open a key.
// in_exec: also doubles '%', which launchers read as field codes.
static void entry_value(EntryText* t, const char* s, b32 in_exec) {
    for (const char* p = s; *p; p++) {
        switch (*p) {
            case '\n': entry_put(t, "\\n", 2); break;
            case '\r': entry_put(t, "\\r", 2); break;
            case '\t': entry_put(t, "\\t", 2); break;
            case '\\': entry_put(t, "\\\\", 2); break;
            case '%':
                if (in_exec) {
                    entry_put(t, "%%", 2);
                } else {
                    entry_put(t, "%", 1);
                }
                break;
            default: entry_put(t, p, 1);
        }
    }
}

// The program as one quoted argument of Exec: '"', '`', '$' and '\' are escaped inside the quotes,
// then the format's own escapes apply.
static void entry_exec_program(EntryText* t, const char* program) {
    entry_put(t, "\"", 1);
    for (const char* p = program; *p; p++) {
        char c = *p;
        if (c == '"' || c == '`' || c == '$') {
            entry_put(t, "\\", 1);
            entry_put(t, p, 1);
        } else if (c == '\\') {
            entry_put(t, "\\\\\\\\", 4);  // quoted backslash, escaped again by the format
        } else if (c == '%') {
            entry_put(t, "%%", 2);
        } else if (c == '\n' || c == '\r') {
            entry_put(t, c == '\n' ? "\\n" : "\\r", 2);
        } else {
            entry_put(t, p, 1);
        }
    }
    entry_put(t, "\"", 1);
}

static b32 text_fits_units(const char* text, u32 units) {
    u64 n = strlen(text);
    if (n > 0xFFFFFFFFull) {
        return 0;
    }
    return utf8_to_utf16((const u8*)text, (u32)n, nullptr, 0) + 1 <= units;
}

b32 os_create_shortcut(const char* shortcut_path, const char* target_path, const char* arguments,
                       const char* working_dir, const char* description, const char* icon_path) {
    if (!shortcut_path || !target_path) {
        return 0;
    }
    if (!text_fits_units(target_path, SHORTCUT_PATH_UNITS)) {
        QV_ERROR("os", OS_LINK_MSG_CREATE_SHORTCUT_TARGET_PATH);
        return 0;
    }
    u64 nlnk = strlen(shortcut_path);
    if (!text_fits_units(shortcut_path, SHORTCUT_PATH_UNITS)) {
        QV_ERROR("os", OS_LINK_MSG_CREATE_SHORTCUT_LNK_PATH);
        return 0;
    }
    char path[SHORTCUT_PATH_UNITS * 3 + 16];
    copy_forward_slashes(path, shortcut_path, nlnk);
    u64 np = nlnk;
    // Desktops recognise entries by their extension.
    if (np >= 4 && strcmp(path + np - 4, ".lnk") == 0) {
        memcpy(path + np - 4, ".desktop", 9);
        np += 4;
    }
    u64 name_start = 0;
    for (u64 i = 0; i < np; i++) {
        if (path[i] == '/') {
            name_start = i + 1;
        }
    }
    u64 name_len = np - name_start;
    if (name_len >= 8 && strcmp(path + np - 8, ".desktop") == 0) {
        name_len -= 8;
    }
    char name[sizeof path];
    memcpy(name, path + name_start, name_len);
    name[name_len] = 0;

    // Every text is at most 1024 units (3 bytes each), escaped to at most 4 bytes per byte.
    const u64 capacity = 64 * 1024;
    char* buffer = (char*)os_mem_alloc(capacity);
    if (!buffer) {
        QV_ERROR("os", OS_LINK_MSG_CREATE_SHORTCUT_IPERSISTFILE_SAVE, fmt_hex((u32)ENOMEM));
        return 0;
    }
    EntryText t = {buffer, capacity, 0};
    entry_cstr(&t, "[Desktop Entry]\nType=Application\nVersion=1.0\nName=");
    entry_value(&t, name, 0);
    entry_cstr(&t, "\nExec=");
    entry_exec_program(&t, target_path);
    if (arguments && arguments[0] && text_fits_units(arguments, SHORTCUT_PATH_UNITS)) {
        entry_cstr(&t, " ");
        entry_value(&t, arguments, 1);
    }
    entry_cstr(&t, "\n");
    if (working_dir && working_dir[0] && text_fits_units(working_dir, SHORTCUT_PATH_UNITS)) {
        entry_cstr(&t, "Path=");
        entry_value(&t, working_dir, 0);
        entry_cstr(&t, "\n");
    }
    if (description && description[0] && text_fits_units(description, SHORTCUT_DESCRIPTION_UNITS)) {
        entry_cstr(&t, "Comment=");
        entry_value(&t, description, 0);
        entry_cstr(&t, "\n");
    }
    if (icon_path && icon_path[0] && text_fits_units(icon_path, SHORTCUT_PATH_UNITS)) {
        entry_cstr(&t, "Icon=");
        entry_value(&t, icon_path, 0);
        entry_cstr(&t, "\n");
    }
    entry_cstr(&t, "Terminal=false\n");
    errno = 0;
    b32 ok = os_write_file(path, t.data, t.length);
    i32 error = errno;
    os_mem_release(buffer, capacity);
    if (!ok) {
        QV_ERROR("os", OS_LINK_MSG_CREATE_SHORTCUT_IPERSISTFILE_SAVE, fmt_hex((u32)error));
        return 0;
    }
    // Desktops start entries from the desktop folder only when they are marked executable.
    os_file_set_executable(path);
    return 1;
}
