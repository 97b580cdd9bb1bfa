/*
 * Splits and joins path strings, accepting both separators on input. The splitting functions all
 * rest on last_separator, and path_extension and path_stem look only at the base name. Results
 * that need new text go through an allocator and carry a NUL, while the others point into the
 * caller's text and live only as long as it does.
 */
#include "qv/src/lib/path.h"

#include <string.h>

#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"

static const String k_none = {nullptr, 0};

static b32 is_separator(char c) { return c == '/' || c == '\\'; }

// Index of the last separator, or 0xFFFFFFFF.
static u32 last_separator(String path) {
    // The test comes before the decrement, so the unsigned index stops after 0 and an empty path
    // skips the loop.
    for (u32 i = path.len; i-- > 0;) {
        if (is_separator(path.value[i])) {
            return i;
        }
    }
    return 0xFFFFFFFFu;
}

// count bytes of `bytes` and a NUL in a zero-filled allocation.
static String copy_text(const char* bytes, u32 count, Allocator* allocator) {
    if (!allocator) {
        return k_none;
    }
    char* out = (char*)allocator->alloc(allocator->user, (u64)count + 1, 16, 1);
    if (!out) {
        return k_none;
    }
    // An empty copy is still a real allocation holding a NUL, unlike k_none; path_dirname gives
    // one for "/x".
    if (count) {
        memcpy(out, bytes, count);
    }
    out[count] = 0;
    return String{out, count};
}

String path_basename(String path) {
    const u32 sep = last_separator(path);
    if (sep == 0xFFFFFFFFu) {
        return path;
    }
    // A path that ends in a separator gives an empty slice.
    return String{path.value + sep + 1, path.len - sep - 1};
}

String path_dirname(String path, Allocator* allocator) {
    const u32 sep = last_separator(path);
    if (sep == 0xFFFFFFFFu) {
        return k_none;
    }
    return copy_text(path.value, sep, allocator);
}

u32 path_dir_length(String path) {
    const u32 sep = last_separator(path);
    return sep == 0xFFFFFFFFu ? 0 : sep + 1;
}

String path_extension(String path) {
    // Searching the base name alone keeps a dot in a directory out of it: "a.b/c" has no
    // extension, and "x.tar.gz" has ".gz".
    const String base = path_basename(path);
    for (u32 i = base.len; i-- > 0;) {
        if (base.value[i] == '.') {
            return String{base.value + i, base.len - i};
        }
    }
    return k_none;
}

String path_stem(String path, Allocator* allocator) {
    const String base = path_basename(path);
    const String ext = path_extension(path);
    if (!ext.len) {
        return base;
    }
    return copy_text(base.value, base.len - ext.len, allocator);
}

String path_join(String a, String b, Allocator* allocator) {
    if (a.len == 0) {
        return b;
    }
    if (b.len == 0) {
        return a;
    }
    const b32 a_sep = is_separator(a.value[a.len - 1]);
    const b32 b_sep = is_separator(b.value[0]);
    String tail = b;
    b32 insert = 0;
    // One separator is dropped when both sides have one and added when neither has: "a/" with "/b"
    // and "a" with "b" both give "a/b".
    if (a_sep && b_sep) {
        tail.value++;
        tail.len--;
    } else if (!a_sep && !b_sep) {
        insert = 1;
    }
    // Summed in 64 bits so that a length too large for String is noticed, not wrapped.
    const u64 total = (u64)a.len + insert + tail.len;
    if (!allocator || total > 0xFFFFFFFFu) {
        return k_none;
    }
    // Sized for both inputs whole, as if nothing were dropped at the seam.
    char* out = (char*)allocator->alloc(allocator->user, (u64)a.len + b.len + 1 + insert, 16, 1);
    if (!out) {
        return k_none;
    }
    memcpy(out, a.value, a.len);
    if (insert) {
        out[a.len] = '/';
    }
    if (tail.len) {
        memcpy(out + a.len + insert, tail.value, tail.len);
    }
    out[total] = 0;
    return String{out, (u32)total};
}

b32 path_in_dir(String* path, const char* dir) {
    if (!path) {
        return 0;
    }
    // The caller's path is changed even when the answer is 0 or dir is null.
    while (path->len >= 2 && path->value[0] == '.' && is_separator(path->value[1])) {
        path->value += 2;
        path->len -= 2;
    }
    if (!dir) {
        return 0;
    }
    const size_t d = strlen(dir);
    if (d >= path->len) {
        return 0;
    }
    for (size_t i = 0; i < d; i++) {
        const char p = path->value[i];
        const char q = dir[i];
        // Any separator matches any other; the remaining characters must be equal, including case.
        if (p != q && !(is_separator(p) && is_separator(q))) {
            return 0;
        }
    }
    // Keeps "assets2/x" out of "assets". dir must come without a trailing separator, since one has
    // to follow it in the path.
    return is_separator(path->value[d]);
}

b32 qv_user_data_dir(char* out, u32 capacity) {
    if (!out || capacity == 0) {
        return 0;
    }
    out[0] = 0;
    u32 len = os_local_data_dir(out, capacity);
    if (len == 0) {
        out[0] = 0;
        return 0;
    }
    for (u32 i = 0; i < len; i++) {
        if (out[i] == '\\') {
            out[i] = '/';
        }
    }
    // The 4 bytes are "/qv" and its NUL, so a folder of 10 characters needs a capacity of 14. On
    // this failure out still holds the bare folder, so callers must check the result.
    if ((u64)len + 4 > capacity) {
        return 0;
    }
    memcpy(out + len, "/qv", 4);
    return 1;
}

u32 os_getenv_path(char* out, u32 capacity) { return os_getenv("PATH", out, capacity); }
