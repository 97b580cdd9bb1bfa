#include "qv/src/os/os_init.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

// Written by os_init before other threads exist; read without locks afterwards.
static i32 g_initialised;
static u32 g_processor_count;
static u32 g_page_size;
static OsSystemInfo g_system_info;
static char g_session_log_path[1024];
static OsHandle* g_user_files_lock;

i64 crash_start_counter;

// ---------------------------------------------------------------------------
// Crash hooks

static OsCrashHooks g_crash_hooks;

static const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
static struct sigaction g_previous_actions[QV_ARRAY_COUNT(CRASH_SIGNALS)];

// Room for the crash handler when the main thread's stack has overflowed.
static const u64 ALT_STACK_BYTES = 65536;

void os_set_crash_hooks(const OsCrashHooks* hooks) {
    OsCrashHooks h = hooks ? *hooks : OsCrashHooks{};
    atomic_store_release(&g_crash_hooks.fault_filter, h.fault_filter);
    atomic_store_release(&g_crash_hooks.abort_hook, h.abort_hook);
}

// Gives the signal back to the action that was there before os_init and lets it act.
static void crash_pass_on(int signal, siginfo_t* info) {
    for (u32 i = 0; i < QV_ARRAY_COUNT(CRASH_SIGNALS); i++) {
        if (CRASH_SIGNALS[i] != signal) continue;
        struct sigaction previous = g_previous_actions[i];
        // An ignored fault would only run into itself again: let it end the process instead.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
            previous.sa_handler = SIG_DFL;
        }
        sigaction(signal, &previous, nullptr);
        break;
    }
    // A fault the kernel raised comes back when the instruction runs again; a sent signal (kill,
    // raise, abort) has to be sent again. It stays pending until this handler returns.
    if (!info || info->si_code <= 0) {
        raise(signal);
    }
}

static void crash_signal_handler(int signal, siginfo_t* info, void* context) {
    void (*hook)(i32, void*, void*) = signal == SIGABRT
                                          ? atomic_load_acquire(&g_crash_hooks.abort_hook)
                                          : atomic_load_acquire(&g_crash_hooks.fault_filter);
    if (hook) {
        hook(signal, info, context);
    }
    crash_pass_on(signal, info);
}

static void install_alt_stack() {
    stack_t current;
    u64 size = ALT_STACK_BYTES;
    if ((u64)SIGSTKSZ > size) size = (u64)SIGSTKSZ;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= size) {
        return;
    }
    void* memory = os_mem_alloc(size);
    if (!memory) return;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        os_mem_release(memory, size);
    }
}

static void install_crash_signals() {
    for (u32 i = 0; i < QV_ARRAY_COUNT(CRASH_SIGNALS); i++) {
        struct sigaction action = {};
        action.sa_sigaction = crash_signal_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(CRASH_SIGNALS[i], &action, &g_previous_actions[i]);
    }
}

// ---------------------------------------------------------------------------
// OS description

// The value of KEY=value in os-release text into out (quotes and backslash escapes removed).
static u32 os_release_value(const char* text, u32 length, const char* key, char* out, u32 capacity) {
    out[0] = 0;
    u32 key_len = (u32)strlen(key);
    const char* end = text + length;
    const char* line = text;
    while (line < end) {
        const char* eol = (const char*)memchr(line, '\n', (size_t)(end - line));
        if (!eol) eol = end;
        if ((u64)(eol - line) > key_len && memcmp(line, key, key_len) == 0 && line[key_len] == '=') {
            const char* v = line + key_len + 1;
            char quote = 0;
            if (v < eol && (*v == '"' || *v == '\'')) quote = *v++;
            u32 n = 0;
            while (v < eol && n + 1 < capacity) {
                char c = *v++;
                if (quote && c == quote) break;
                if (c == '\\' && v < eol && quote != '\'') c = *v++;
                out[n++] = c;
            }
            while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t' || out[n - 1] == '\r')) n--;
            out[n] = 0;
            return n;
        }
        line = eol + 1;
    }
    return 0;
}

u32 os_version_format(char* out, const char* os_release, u32 os_release_length, const char* kernel_release) {
    out[0] = 0;
    if (!kernel_release) return 0;
    char display[128] = {};
    if (os_release && os_release_length) {
        if (!os_release_value(os_release, os_release_length, "PRETTY_NAME", display, sizeof display)) {
            char name[64];
            char version[64];
            u32 n = os_release_value(os_release, os_release_length, "NAME", name, sizeof name);
            u32 v = os_release_value(os_release, os_release_length, "VERSION_ID", version, sizeof version);
            if (n && v) {
                format_to_bufferf(display, sizeof display, "% %", (const char*)name, (const char*)version);
            } else if (n) {
                format_to_bufferf(display, sizeof display, "%", (const char*)name);
            }
        }
    }
    StringBuilder sb;
    sb_init(&sb, out, 64);
    if (display[0]) {
        sb_formatf(&sb, "% ", (const char*)display);
    }
    sb_formatf(&sb, "(%)", kernel_release);
    return (u32)sb_len(&sb);
}

static i32 read_text_file(const char* path, char* out, u32 capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    u32 n = 0;
    while (n + 1 < capacity) {
        ssize_t r = read(fd, out + n, capacity - 1 - n);
        if (r <= 0) break;
        n += (u32)r;
    }
    close(fd);
    out[n] = 0;
    return (i32)n;
}

static void read_system_info() {
    memcpy(g_system_info.os_name, "Linux", 6);
    struct utsname names;
    const char* kernel = uname(&names) == 0 ? names.release : nullptr;
    char text[4096];
    i32 n = read_text_file("/etc/os-release", text, sizeof text);
    if (n <= 0) n = read_text_file("/usr/lib/os-release", text, sizeof text);
    os_version_format(g_system_info.os_version, text, n > 0 ? (u32)n : 0, kernel);
    struct sysinfo si;
    g_system_info.ram_bytes = sysinfo(&si) == 0 ? (u64)si.totalram * (u64)si.mem_unit : 0;
}

// ---------------------------------------------------------------------------
// Session log

static void open_session_log() {
    char dir[512];
    if (!os_app_data_dir("logs", dir, sizeof dir)) {
        os_directory_create("logs");
        memcpy(dir, "logs", 5);
    }
    OsLocalTime now;
    os_local_time(&now);
    FmtDateTime dt = {(u32)now.year, (u32)now.month, (u32)now.day, (u32)now.hour, (u32)now.minute, (u32)now.second};
    char path[512];
    StringBuilder sb;
    sb_init(&sb, path, sizeof path);
    if (sb_formatf(&sb, "%/session_%.log", (const char*)dir, fmt_datetime(dt, "yyyy-MM-dd_HH-mm-ss")) != 0) {
        return;  // a cut path would name some other file
    }
    OsNativePath native;
    const char* system_path = os_native_path_begin(&native, path, nullptr);
    // Each line is a write(2) into the kernel, so it outlives a crash of the process without a
    // write-through flag.
    int fd = open(system_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    os_native_path_end(&native);
    if (fd < 0) return;
    memcpy(g_session_log_path, path, sb_len(&sb) + 1);
    log_set_session_file(fd);
}

// ---------------------------------------------------------------------------
// Start-up

void os_init() {
    if (g_initialised) return;

    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    g_processor_count = processors > 0 ? (u32)processors : 1;
    g_page_size = (u32)sysconf(_SC_PAGESIZE);

    log_set_clock(log_counter_now(), 1.0);
    os_time_calibrate();
    log_lock_create();

    // Sockets and console pipes report a closed peer as an error; the default action would end
    // the process instead.
    signal(SIGPIPE, SIG_IGN);

    // Asynchronous file reads complete through this queue; its workers start with the first read.
    os_read_queue_init();

    crash_start_counter = log_counter_now();
    install_alt_stack();
    install_crash_signals();

    g_initialised = 1;

    os_cpu_topology_init();
    read_system_info();
    open_session_log();

    if (!g_user_files_lock) {
        g_user_files_lock = os_mutex_create();
    }
}

const char* os_session_log_path() { return g_session_log_path; }

OsHandle* os_user_files_lock() { return g_user_files_lock; }

// ---------------------------------------------------------------------------
// Queries

const OsSystemInfo* os_system_info() { return &g_system_info; }

u32 os_page_size() {
    u32 page = atomic_load_relaxed(&g_page_size);
    if (!page) {
        // Arenas may be made before os_init (tests, tools): ask the system directly.
        page = (u32)sysconf(_SC_PAGESIZE);
        atomic_store_relaxed(&g_page_size, page);
    }
    return page;
}

u32 os_processor_count() { return g_processor_count; }

u32 os_max_open_files() { return 0x4000; }

b32 os_is_mobile() { return 0; }

u32 os_max_lanes() { return 0xFFFFFFFFu; }

u32 os_default_lane_cap() { return 0xFFFFFFFFu; }

const char* os_texture_suffix() { return "_dxt5"; }

void os_local_time(OsLocalTime* out) {
    time_t now = time(nullptr);
    struct tm t = {};
    localtime_r(&now, &t);
    out->year = t.tm_year + 1900;
    out->month = t.tm_mon + 1;
    out->day = t.tm_mday;
    out->hour = t.tm_hour;
    out->minute = t.tm_min;
    out->second = t.tm_sec;
}

void os_utc_date(char* out) {
    time_t now = time(nullptr);
    struct tm t = {};
    gmtime_r(&now, &t);
    FmtDateTime dt = {(u32)(t.tm_year + 1900), (u32)(t.tm_mon + 1), (u32)t.tm_mday, 0, 0, 0};
    format_datetime(&dt, "yyyy-MM-dd", out, 11);
}

u32 os_machine_guid(char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    char text[256];
    i32 n = read_text_file("/etc/machine-id", text, sizeof text);
    if (n <= 0) return 0;
    u32 len = (u32)n;
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ')) len--;
    if (len == 0 || len + 1 > capacity) return 0;
    memcpy(out, text, len);
    out[len] = 0;
    return len;
}

u32 os_computer_name(char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    char name[256];
    if (gethostname(name, sizeof name) != 0) return 0;
    name[sizeof name - 1] = 0;
    u32 len = (u32)strlen(name);
    if (len == 0 || len + 1 > capacity) return 0;
    memcpy(out, name, len + 1);
    return len;
}

u32 os_known_dir(i32 kind, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    char path[4096];
    u32 len = 0;
    if (kind == OS_KNOWN_DIR_LOCAL_DATA) {
        len = os_local_data_dir(path, sizeof path);
    } else if (kind == OS_KNOWN_DIR_DESKTOP) {
        len = os_getenv("XDG_DESKTOP_DIR", path, sizeof path);
        if (len && path[0] != '/') len = 0;
        if (!len) {
            char home[4096];
            u32 home_len = os_getenv("HOME", home, sizeof home);
            if (home_len && home[0] == '/') {
                len = (u32)format_to_bufferf(path, sizeof path, "%/Desktop", (const char*)home);
            }
        }
    } else {
        char data[4096];
        if (os_local_data_dir(data, sizeof data)) {
            len = (u32)format_to_bufferf(path, sizeof path, "%/applications", (const char*)data);
        }
    }
    if (!len) {
        QV_ERROR("os", OS_INIT_MSG_KNOWN_DIR_NO_FOLDER, kind);
        return 0;
    }
    if (len + 1 > capacity) {
        QV_ERROR("os", OS_INIT_MSG_KNOWN_DIR_PATH_TOO);
        return 0;
    }
    for (u32 i = 0; i < len; i++) {
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[len] = 0;
    return len;
}

u32 os_exe_name_from_path(const char* path, char* out, u32 capacity) {
    if (!path || !out || capacity == 0) return 0;
    out[0] = 0;
    const char* base = path;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    u32 len = (u32)strlen(base);
    // Programs here carry no extension: only a Windows-style ".exe" is dropped, so a name such as
    // tools.beta stays whole.
    if (len > 4 && memcmp(base + len - 4, ".exe", 4) == 0) len -= 4;
    if (len == 0 || capacity < len + 1) return 0;
    memcpy(out, base, len);
    out[len] = 0;
    return len;
}

u32 os_exe_name(char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    char path[512];
    if (!os_exe_path(path, sizeof path)) return 0;
    return os_exe_name_from_path(path, out, capacity);
}

u32 os_app_data_dir(const char* subdir, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    char folder[512];
    u32 folder_len = os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, folder, sizeof folder);
    if (!folder_len) return 0;
    char exe[512];
    char name[512];
    if (!os_exe_path(exe, sizeof exe)) return 0;
    u32 name_len = os_exe_name_from_path(exe, name, sizeof name);
    if (name_len == 0 || name_len > 127) return 0;

    u32 sub_len = subdir ? (u32)strlen(subdir) : 0;
    u64 needed = (u64)folder_len + 1 + name_len + (sub_len ? 1 + (u64)sub_len : 0);
    if (capacity < needed + 1) return 0;

    memcpy(out, folder, folder_len);
    out[folder_len] = '/';
    memcpy(out + folder_len + 1, name, name_len);
    u32 len = folder_len + 1 + name_len;
    out[len] = 0;
    if (!os_directory_create(out)) {
        out[0] = 0;
        return 0;
    }
    if (sub_len) {
        out[len] = '/';
        memcpy(out + len + 1, subdir, sub_len);
        len += 1 + sub_len;
        out[len] = 0;
        if (!os_directory_create(out)) {
            out[0] = 0;
            return 0;
        }
    }
    return len < capacity ? len : 0;
}

// The window layer runs on SDL2. Its entry points are looked up in the process, so this layer
// needs no link to it; without a window system loaded there is no display to ask.
struct SdlDisplayMode {
    u32 format;
    int w;
    int h;
    int refresh_rate;
    void* driverdata;
};
typedef int (*SdlGetWindowDisplayIndexFn)(void* window);
typedef int (*SdlGetCurrentDisplayModeFn)(int display_index, SdlDisplayMode* mode);

f32 os_monitor_refresh_rate(void* window) {
    if (!window) return 0.0f;
    SdlGetWindowDisplayIndexFn display_of = (SdlGetWindowDisplayIndexFn)dlsym(RTLD_DEFAULT, "SDL_GetWindowDisplayIndex");
    SdlGetCurrentDisplayModeFn mode_of = (SdlGetCurrentDisplayModeFn)dlsym(RTLD_DEFAULT, "SDL_GetCurrentDisplayMode");
    if (!display_of || !mode_of) return 0.0f;
    int display = display_of(window);
    if (display < 0) return 0.0f;
    SdlDisplayMode mode = {};
    if (mode_of(display, &mode) != 0) return 0.0f;
    // 0 and 1 are how the system says "the hardware's default".
    if (mode.refresh_rate <= 1) return 0.0f;
    return (f32)mode.refresh_rate;
}

void os_log(i32 level, const char* format, const FmtArgs* args, const char* file, u32 line) {
    log_message(level, nullptr, format, args, file, line);
}
