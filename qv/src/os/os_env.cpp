#include "qv/src/os/os_env.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_log.h"

// getenv and setenv are not safe against each other on different threads (setenv may move the
// environment); every read and write of the environment in the engine goes through this lock.
static pthread_mutex_t g_env_lock = PTHREAD_MUTEX_INITIALIZER;

void os_env_lock() { pthread_mutex_lock(&g_env_lock); }

void os_env_unlock() { pthread_mutex_unlock(&g_env_lock); }

// Copies the variable's value under the lock. Returns its length, sets *present when it is set and
// not empty, and *first to its first byte; 0 with an empty out when it is missing, empty or does
// not fit (a value needs length + 1 bytes), unless head is set: then a longer value gives its first
// capacity - 1 bytes.
static u32 env_read(const char* name, char* out, u32 capacity, b32 head, b32* present, char* first,
                    u32* whole = nullptr) {
    *present = 0;
    if (whole) *whole = 0;
    *first = 0;
    if (out && capacity > 0) {
        out[0] = 0;
    }
    if (!name || !out || capacity == 0) {
        return 0;
    }
    u32 result = 0;
    pthread_mutex_lock(&g_env_lock);
    const char* value = getenv(name);
    if (value && value[0]) {
        *present = 1;
        *first = value[0];
        u64 len = strlen(value);
        if (whole) *whole = len > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)len;
        if (len + 1 <= capacity) {
            memcpy(out, value, len + 1);
            result = (u32)len;
        } else if (head) {
            memcpy(out, value, capacity - 1);
            out[capacity - 1] = 0;
            result = capacity - 1;
        }
    }
    pthread_mutex_unlock(&g_env_lock);
    return result;
}

u32 os_getenv(const char* name, char* out, u32 capacity) {
    b32 present;
    char first;
    return env_read(name, out, capacity, 0, &present, &first);
}

u32 os_getenv_head(const char* name, char* out, u32 capacity) {
    b32 present;
    char first;
    return env_read(name, out, capacity, 1, &present, &first);
}

// A byte that begins a character: anything but a UTF-8 continuation byte.
static b32 setting_char_start(char c) { return ((u8)c & 0xC0) != 0x80; }

u32 os_setting_chars(const char* value) {
    u32 chars = 0;
    for (const char* c = value; c && *c; c++) chars += setting_char_start(*c);
    return chars;
}

u32 os_setting_char_cut(const char* value, u32 chars) {
    u32 n = 0, seen = 0;
    for (; value && value[n]; n++) {
        if (!setting_char_start(value[n])) continue;
        if (seen == chars) break;
        seen++;
    }
    return n;
}

u32 os_setting_byte_cut(const char* value, u32 bytes) {
    u32 n = 0;
    while (value && n < bytes && value[n]) n++;
    while (n && value[n] && !setting_char_start(value[n])) n--;
    return n;
}

u32 os_setting_printable(const char* value, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    // Cut at a character's start: never inside one.
    const u32 n = os_setting_char_cut(value, OS_SETTING_SHOWN_CHARS);
    const u32 shown = log_escape_controls(value, n, 0, out, capacity);
    if (!value || !value[n]) return shown;
    StringBuilder rest;
    sb_init(&rest, out + shown, capacity - shown);
    sb_push_str(&rest, OS_SETTING_CUT_MARK, sizeof OS_SETTING_CUT_MARK - 1);
    return shown + (u32)sb_len(&rest);
}

void os_setting_refused(const char* tag, const char* name, const char* value, const char* wanted,
                        const char* instead) {
    char shown[OS_SETTING_PRINTABLE_BYTES];
    os_setting_printable(value, shown, sizeof shown);
    QV_WARN(tag, OS_SETTING_MSG_REFUSED, name, (const char*)shown, wanted, instead);
}

// 1 when name and what is said of its value (the value, or a secret's length and the reason) differ
// from those last said through *said: their hash together, never 0, so the first is always said.
static b32 setting_first_said(u32* said, const char* name, const void* key, u64 key_length) {
    if (!said) return 1;
    const u64 named = wyhash(name ? name : "", name ? strlen(name) : 0, 0);
    const u64 both = wyhash(key ? key : "", key ? key_length : 0, named);
    const u32 h = (u32)(both ^ (both >> 32)) | 1u;
    return atomic_exchange(said, h) != h;
}

void os_setting_refused_once(u32* said, const char* tag, const char* name, const char* value, const char* wanted,
                             const char* instead) {
    if (setting_first_said(said, name, value, value ? strlen(value) : 0)) {
        os_setting_refused(tag, name, value, wanted, instead);
    }
}

void os_setting_refused_address(u32* said, const char* tag, const char* name, const char* value, const char* wanted,
                                const char* instead) {
    if (!setting_first_said(said, name, value, value ? strlen(value) : 0)) return;
    char shown[OS_SETTING_READ_MAX + 2];
    url_copy_without_userinfo(value, shown, sizeof shown);
    os_setting_refused(tag, name, shown, wanted, instead);
}

void os_setting_refused_secret(const char* tag, const char* name, u32 length, const char* wanted,
                               const char* instead, u32* said) {
    char key[96];
    const u32 n = (u32)format_to_bufferf(key, sizeof key, "% %", length, wanted);
    if (!setting_first_said(said, name, key, n)) return;
    QV_WARN(tag, OS_SETTING_MSG_SECRET_REFUSED, name, length, wanted, instead);
}

// Zeroes what held a secret in a way the compiler keeps.
static void setting_wipe(char* bytes, u32 count) {
    volatile char* p = bytes;
    for (u32 i = 0; i < count; i++) p[i] = 0;
}

enum SettingForm : u32 { SETTING_PLAIN, SETTING_SECRET, SETTING_ADDRESS };

// The reader of every form: the value is read past the longest value taken, so that one too long is
// told from one that fits and is shown with its cut mark.
static u32 setting_read(const char* tag, const char* name, char* out, u32 capacity, const char* instead, u32* said,
                        SettingForm form) {
    const b32 secret = form == SETTING_SECRET;
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (capacity > OS_SETTING_READ_MAX) capacity = OS_SETTING_READ_MAX;
    char head[OS_SETTING_READ_MAX + 2];
    b32 present;
    char first;
    u32 length = 0;
    const u32 n = env_read(name, head, sizeof head, 1, &present, &first, &length);
    if (n == 0) return 0;
    if (n >= capacity) {
        // Limits count characters; a value within them in characters but not in the bytes its
        // characters take is told so in bytes.
        char wanted[48];
        const b32 in_chars = os_setting_chars(head) > capacity - 1 || secret;
        format_to_bufferf(wanted, sizeof wanted, in_chars ? OS_SETTING_TOO_LONG_TEXT : OS_SETTING_TOO_LONG_BYTES_TEXT,
                          capacity - 1);
        if (secret) {
            os_setting_refused_secret(tag, name, length, wanted, instead, said);
        } else if (form == SETTING_ADDRESS) {
            os_setting_refused_address(said, tag, name, head, wanted, instead);
        } else {
            os_setting_refused_once(said, tag, name, head, wanted, instead);
        }
        if (secret) setting_wipe(head, sizeof head);
        return 0;
    }
    memcpy(out, head, n + 1);
    if (secret) setting_wipe(head, sizeof head);
    return n;
}

u32 os_setting_read(const char* tag, const char* name, char* out, u32 capacity, const char* instead, u32* said) {
    return setting_read(tag, name, out, capacity, instead, said, SETTING_PLAIN);
}

u32 os_setting_read_secret(const char* tag, const char* name, char* out, u32 capacity, const char* instead,
                           u32* said) {
    return setting_read(tag, name, out, capacity, instead, said, SETTING_SECRET);
}

u32 os_setting_read_address(const char* tag, const char* name, char* out, u32 capacity, const char* instead,
                            u32* said) {
    return setting_read(tag, name, out, capacity, instead, said, SETTING_ADDRESS);
}

b32 os_setting_number(const char* text, u32 max, u32* out) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ') p++;
    if (!char_is_digit(*p)) return 0;
    u64 v = 0;
    for (; char_is_digit(*p); p++) {
        v = v * 10 + (u64)(*p - '0');
        if (v > max) return 0;
    }
    while (*p == ' ') p++;
    if (*p) return 0;
    *out = (u32)v;
    return 1;
}

b32 os_setting_has_blank_or_control(const char* text) {
    for (const char* c = text; c && *c; c++) {
        if ((u8)*c <= 0x20 || (u8)*c == 0x7f) return 1;
    }
    return 0;
}

b32 os_setting_has_control(const char* text) {
    for (const char* c = text; c && *c; c++) {
        if ((u8)*c < 0x20 || (u8)*c == 0x7f) return 1;
    }
    return 0;
}

b32 os_setenv(const char* name, const char* value) {
    if (!name || !name[0] || strchr(name, '=')) {
        return 0;
    }
    pthread_mutex_lock(&g_env_lock);
    int rc = value ? setenv(name, value, 1) : unsetenv(name);
    pthread_mutex_unlock(&g_env_lock);
    return rc == 0;
}

u32 os_local_data_dir(char* out, u32 capacity) {
    if (!out || capacity == 0) {
        return 0;
    }
    b32 present;
    char first;
    // A set variable decides, also when it does not fit: falling back would put per-user files
    // somewhere the caller did not ask for.
    u32 n = env_read("LOCALAPPDATA", out, capacity, 0, &present, &first);
    if (present) {
        return n;
    }
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    n = env_read("XDG_DATA_HOME", out, capacity, 0, &present, &first);
    if (present && first == '/') {
        return n;
    }
    static const char suffix[] = "/.local/share";
    n = env_read("HOME", out, capacity, 0, &present, &first);
    if (n == 0 || first != '/' || (u64)n + sizeof suffix > capacity) {
        out[0] = 0;
        return 0;
    }
    memcpy(out + n, suffix, sizeof suffix);
    return n + (u32)(sizeof suffix - 1);
}

u32 os_exe_path(char* out, u32 capacity) {
    if (!out || capacity == 0) {
        return 0;
    }
    out[0] = 0;
    ssize_t n = readlink("/proc/self/exe", out, capacity);
    if (n <= 0 || (u64)n >= capacity) {
        out[0] = 0;
        return 0;
    }
    out[n] = 0;
    // The system names a program whose file was removed or replaced while it runs (a new build or
    // an update put in its place) with " (deleted)" after the path it was started from; its folders
    // are named after that path, so the mark is dropped when no file bears the marked name.
    static const char kRemoved[] = " (deleted)";
    const ssize_t k = (ssize_t)(sizeof kRemoved - 1);
    struct stat st;
    if (n > k && memcmp(out + n - k, kRemoved, (size_t)k) == 0 && lstat(out, &st) != 0) {
        n -= k;
        out[n] = 0;
    }
    return (u32)n;
}

b32 os_find_executable_in_dir(Allocator* allocator, const char* dir, const char* name, char* out, u32 capacity) {
    if (!allocator || !dir || !name || !name[0]) {
        return 0;
    }
    // Executables carry no extension here: the one candidate is dir/name, and it must be runnable.
    String candidate = string_formatf(allocator, "%/%", dir, name);
    if (!candidate.value) {
        return 0;
    }
    OsFileAttributeData data;
    if (!os_file_attributes(candidate.value, &data)) {
        return 0;
    }
    OsNativePath np;
    const char* sys = os_native_path_begin(&np, candidate.value, allocator);
    b32 runnable = access(sys, X_OK) == 0;
    os_native_path_end(&np);
    if (!runnable) {
        return 0;
    }
    if ((u64)capacity < (u64)candidate.len + 1) {
        return 0;
    }
    for (u32 i = 0; i <= candidate.len; i++) {
        out[i] = candidate.value[i] == '\\' ? '/' : candidate.value[i];
    }
    return 1;
}

b32 os_find_executable_at(const char* dir, const char* name, char* out, i32 capacity) {
    if (out && capacity > 0) {
        out[0] = 0;
    }
    if (!out || capacity <= 0) {
        return 0;
    }
    // Candidates are scratch: the scope ends here so that threads without a lane context, whose
    // small fallback arena is never reset, do not run out over many searches.
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 found = os_find_executable_in_dir(&scratch.allocator, dir, name, out, (u32)capacity);
    tctx_temp_end(&scratch.temp);
    return found;
}

b32 os_find_executable(const char* name, char* out, i32 capacity) {
    if (out && capacity > 0) {
        out[0] = 0;
    }
    if (!name || !out || capacity <= 0) {
        return 0;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 found = 0;

    // The value is copied under the environment lock, then walked without it.
    char* path_value = nullptr;
    pthread_mutex_lock(&g_env_lock);
    const char* value = getenv("PATH");
    u64 len = value ? strlen(value) : 0;
    if (len > 0 && arena_remaining_clamped(scratch.temp.arena) >= 2 * len + 512) {
        path_value = (char*)arena_push(scratch.temp.arena, len + 1, 1, 0);
        memcpy(path_value, value, len + 1);
    }
    pthread_mutex_unlock(&g_env_lock);

    if (path_value) {
        char* segment = (char*)arena_push(scratch.temp.arena, len + 1, 1, 0);
        u64 start = 0;
        while (!found && start <= len) {
            u64 end = start;
            while (end < len && path_value[end] != ':') {
                end++;
            }
            u64 a = start;
            u64 b = end;
            while (b > a && (path_value[b - 1] == ' ' || path_value[b - 1] == '"')) {
                b--;
            }
            while (a < b && (path_value[a] == ' ' || path_value[a] == '"')) {
                a++;
            }
            // An empty entry would mean the working directory; it is skipped, never searched.
            if (b > a) {
                memcpy(segment, path_value + a, b - a);
                segment[b - a] = 0;
                TempScope candidates;
                arena_temp_begin(&candidates, scratch.temp.arena);
                found = os_find_executable_in_dir(&scratch.allocator, segment, name, out, (u32)capacity);
                arena_temp_end(&candidates);
            }
            start = end + 1;
        }
    }
    tctx_temp_end(&scratch.temp);
    if (!found) {
        out[0] = 0;
    }
    return found;
}

void* os_dynlib_load(const char* name) {
    if (!name) {
        return nullptr;
    }
    errno = 0;
    void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        u32 code = errno ? (u32)errno : (u32)ENOENT;
        QV_ERROR("os", OS_ENV_MSG_DYNLIB_LOAD_FAILED, code);
    }
    return module;
}

void* os_dynlib_symbol(void* module, const char* symbol) {
    if (!module || !symbol) {
        return nullptr;
    }
    return dlsym(module, symbol);
}

void os_dynlib_unload(void* module) {
    if (module) {
        dlclose(module);
    }
}
