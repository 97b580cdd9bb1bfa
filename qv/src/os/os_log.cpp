#include "qv/src/os/os_log.h"

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

#define LOG_MESSAGE_BYTES 32768u
#define LOG_LINE_BYTES (LOG_MESSAGE_BYTES + 128u)

static i32 g_min_level = LOG_VERBOSE;

// Guarded by the log lock: one line is built at a time; a nested call on the
// lock's owner (from the sink, or an assertion while the line is built) reuses them.
static char g_raw[LOG_MESSAGE_BYTES];  // the message as formatted, before its escapes
static char g_message[LOG_MESSAGE_BYTES];
static char g_line[LOG_LINE_BYTES];

static pthread_mutex_t g_lock;
static pthread_once_t g_lock_once = PTHREAD_ONCE_INIT;
static b32 g_lock_ready;

static LogRing g_ring;

static LogSinkFn g_sink;
static void* g_sink_user;
static u32 g_sink_registered;
static i32 g_sink_in_flight;

static i32 g_session_fd = -1;

static i64 g_clock_start;
static f64 g_ns_per_tick;

// ---------------------------------------------------------------------------
// Lock and start-up hooks

static void log_lock_init() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_lock, &attr);
    pthread_mutexattr_destroy(&attr);
    atomic_store_release(&g_lock_ready, 1);
}

void log_lock_create() { pthread_once(&g_lock_once, log_lock_init); }

i64 log_counter_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (i64)ts.tv_sec * 1000000000ll + (i64)ts.tv_nsec;
}

void log_set_clock(i64 start_counter, f64 ns_per_tick) {
    log_lock_create();
    pthread_mutex_lock(&g_lock);
    g_clock_start = start_counter;
    g_ns_per_tick = ns_per_tick;
    pthread_mutex_unlock(&g_lock);
}

void log_set_session_file(i32 fd) {
    log_lock_create();
    pthread_mutex_lock(&g_lock);
    g_session_fd = fd;
    pthread_mutex_unlock(&g_lock);
}

void log_clear_session_file() { log_set_session_file(-1); }

i32 log_get_session_file() {
    log_lock_create();
    pthread_mutex_lock(&g_lock);
    const i32 fd = g_session_fd;
    pthread_mutex_unlock(&g_lock);
    return fd;
}

i32 log_get_min_level() { return atomic_load_relaxed(&g_min_level); }

void log_set_min_level(i32 level) { atomic_store_relaxed(&g_min_level, level); }

// ---------------------------------------------------------------------------
// Ring

const LogRing* log_ring() { return &g_ring; }

void log_ring_push(LogRing* ring, const u8* text, u32 length) {
    if (length == 0) {
        return;
    }
    if (length > LOG_RING_SIZE) {
        text += length - LOG_RING_SIZE;
        length = LOG_RING_SIZE;
    }
    const u32 p = atomic_fetch_add(&ring->total, length);
    if ((u64)p + length >= LOG_RING_SIZE) {
        atomic_store_relaxed(&ring->wrapped, 1u);
    }
    const u32 start = p % LOG_RING_SIZE;
    const u32 first = length < LOG_RING_SIZE - start ? length : LOG_RING_SIZE - start;
    memcpy(ring->data + start, text, first);
    memcpy(ring->data, text + first, length - first);
}

u32 log_ring_tail(const LogRing* ring, LogRingTail* out) {
    const u32 total = atomic_load_acquire(&ring->total);
    u32 n = atomic_load_relaxed(&ring->wrapped) ? LOG_RING_SIZE : total;
    if (n > LOG_RING_SIZE) {
        n = LOG_RING_SIZE;
    }
    const u32 start = (total - n) % LOG_RING_SIZE;
    const u32 first = n < LOG_RING_SIZE - start ? n : LOG_RING_SIZE - start;
    out->first = ring->data + start;
    out->first_length = first;
    out->second = ring->data;
    out->second_length = n - first;
    return n;
}

u32 log_ring_copy_tail(const LogRing* ring, u8* out, u32 capacity) {
    LogRingTail t;
    const u32 n = log_ring_tail(ring, &t);
    u32 skip = n > capacity ? n - capacity : 0;
    u32 w = 0;
    if (skip < t.first_length) {
        memcpy(out, t.first + skip, t.first_length - skip);
        w = t.first_length - skip;
        skip = 0;
    } else {
        skip -= t.first_length;
    }
    memcpy(out + w, t.second + skip, t.second_length - skip);
    return w + t.second_length - skip;
}

// ---------------------------------------------------------------------------
// Sink

b32 log_set_sink(LogSinkFn fn, void* user) {
    if (fn) {
        u32 expected = 0;
        if (!atomic_cas(&g_sink_registered, &expected, 1u)) {
            return 0;
        }
        atomic_store_relaxed(&g_sink_user, user);
        atomic_store_release(&g_sink, fn);
        return 1;
    }
    if (!atomic_load_acquire(&g_sink)) {
        return 1;
    }
    (void)atomic_exchange_seq_cst(&g_sink, (LogSinkFn) nullptr);
    while (atomic_load_seq_cst(&g_sink_in_flight) != 0) {
        __builtin_ia32_pause();
    }
    atomic_store_relaxed(&g_sink_user, (void*)nullptr);
    atomic_store_release(&g_sink_registered, 0u);
    return 1;
}

static void sink_call(const LogRecord* record) {
    if (!atomic_load_acquire(&g_sink)) {
        return;
    }
    // The count goes up before the second read so that an unregistration that
    // cleared the pointer in between either sees us in flight or we see null.
    atomic_fetch_add_seq_cst(&g_sink_in_flight, 1);
    atomic_fence_seq_cst();
    const LogSinkFn fn = atomic_load_seq_cst(&g_sink);
    if (fn) {
        fn(record, atomic_load_relaxed(&g_sink_user));
    }
    atomic_fetch_sub_seq_cst(&g_sink_in_flight, 1);
}

void log_forward(i32 level, const char* tag, const char* file, u32 line, const char* message, u32 length) {
    LogRecord r;
    r.level = level;
    r.tag = (tag && tag[0]) ? tag : "main";
    r.file = file ? file : "";
    r.line = line;
    r.message = message;
    r.length = length;
    sink_call(&r);
}

// ---------------------------------------------------------------------------
// log_message

u32 log_escape_controls(const char* text, u64 length, b32 keep_lines, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    static const char k_hex[] = "0123456789abcdef";
    u32 at = 0;
    for (u64 i = 0; text && i < length; i++) {
        const u8 c = (u8)text[i];
        const b32 kept = c >= 0x20 ? c != 0x7f : keep_lines && (c == '\n' || c == '\t');
        if (kept) {
            if (at + 1 >= capacity) break;
            out[at++] = (char)c;
        } else {
            if (at + 4 >= capacity) break;
            out[at++] = '\\';
            out[at++] = 'x';
            out[at++] = k_hex[c >> 4];
            out[at++] = k_hex[c & 15];
        }
    }
    out[at] = 0;
    return at;
}

void log_escape_push(StringBuilder* sb, const char* text, u64 length) {
    // A piece of 63 bytes escapes to at most 252, so no piece is ever cut.
    char out[256];
    for (u64 at = 0; text && at < length; at += 63) {
        const u64 piece = length - at < 63 ? length - at : 63;
        sb_push_str(sb, out, log_escape_controls(text + at, piece, 0, out, sizeof out));
    }
}

// The arguments of the message being written, with outside text escaped (log_escape_args), and
// the escaped text they point at; under the log lock.
static FmtArg g_args[256];
static char g_arg_text[LOG_MESSAGE_BYTES];

static b32 log_has_control(const char* text, u64 length) {
    for (u64 i = 0; i < length; i++) {
        const u8 c = (u8)text[i];
        if (c < 0x20 || c == 0x7f) return 1;
    }
    return 0;
}

// args as the message takes them: every string argument but the log's own multi-line reports
// (fmt_lines) and every character argument is outside text, its control bytes, line feeds and tabs
// included, written as \xNN; the format's own text keeps its lines (the pass over the whole message
// after it escapes the rest). Arguments without a control byte are taken as they stand.
static const FmtArgs* log_escape_args(const FmtArgs* args, FmtArgs* out) {
    if (!args || !args->items || args->count == 0) return args;
    u32 used = 0;
    b32 changed = 0;
    for (u32 i = 0; i < args->count; i++) {
        FmtArg a = args->items[i];
        const b32 lines = a.precision == FMT_PRECISION_LINES;
        const char* text = nullptr;
        u64 length = 0;
        char c = 0;
        if (a.kind == FMT_CSTR && !lines && a.value.cstr) {
            text = a.value.cstr;
            length = strlen(text);
        } else if (a.kind == FMT_STR && !lines && a.value.str.chars) {
            text = a.value.str.chars;
            length = a.value.str.length;
        } else if (a.kind == FMT_CHAR) {
            c = (char)(u8)a.value.u;
            text = &c;
            length = 1;
        }
        if (text && log_has_control(text, length)) {
            const u32 room = LOG_MESSAGE_BYTES - used;
            const u32 n = room ? log_escape_controls(text, length, 0, g_arg_text + used, room) : 0;
            a = fmt_str(g_arg_text + used, n);
            used += room ? n + 1 : 0;
            changed = 1;
        }
        g_args[i] = a;
    }
    if (!changed) return args;
    out->items = g_args;
    out->count = args->count;
    return out;
}

// Text after the last backslash, else after the last slash, else all of it.
static const char* log_base_name(const char* file) {
    if (!file) {
        return nullptr;
    }
    const char* back = strrchr(file, '\\');
    if (back) {
        return back + 1;
    }
    const char* slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Failed console and file writes are ignored; short writes are finished.
static void write_iov_all(int fd, iovec* iov, int count) {
    while (count > 0) {
        const ssize_t r = writev(fd, iov, count);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        u64 done = (u64)r;
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = (char*)iov->iov_base + done;
            iov->iov_len -= done;
        }
    }
}

static void write_all(int fd, const char* text, u64 length) {
    iovec v = {(void*)text, length};
    write_iov_all(fd, &v, 1);
}

// Whether the scratch arena that sb_format borrows on this thread can hold `bytes`
// (a thread without a context only has its small fallback arena).
static b32 log_scratch_can_hold(u64 bytes) {
    Arena* a = tctx_scratch(nullptr);
    return a && arena_remaining_clamped(a) >= bytes + 32;
}

// The line's tail "s] <file>:<line>: <message>\n", appended piece by piece:
// the same text sb_format gives, without scratch memory.
static void log_append_tail_direct(StringBuilder* sb, const char* base, u32 line, u64 message_length) {
    char digits[24];
    sb_push_str(sb, "s] ", 3);
    sb_push_cstr(sb, base ? base : "(null)");
    sb_push_char(sb, ':');
    sb_push_str(sb, digits, u64_to_dec(line, digits));
    sb_push_str(sb, ": ", 2);
    sb_push_str(sb, g_message, (u32)message_length);
    sb_push_char(sb, '\n');
}

void log_message(i32 level, const char* tag, const char* format, const FmtArgs* args, const char* file, u32 line) {
    if (level < log_get_min_level()) {
        return;
    }

    const char* name;
    const char* colour = "";
    int fd = STDERR_FILENO;
    switch (level) {
    case LOG_VERBOSE:
        name = "VERBOSE";
        colour = "\x1b[90m";
        fd = STDOUT_FILENO;
        break;
    case LOG_INFO:
        name = "INFO";
        fd = STDOUT_FILENO;
        break;
    case LOG_WARN:
        name = "WARN";
        colour = "\x1b[33m";
        break;
    case LOG_ERROR:
        name = "ERROR";
        colour = "\x1b[31m";
        break;
    default:
        name = "UNKNOWN";
        break;
    }
    const b32 real_console = isatty(fd) == 1;
    const char* reset = colour[0] ? "\x1b[0m" : "";
    const char* base = log_base_name(file);

    if (!atomic_load_acquire(&g_lock_ready)) {
        log_lock_create();
    }
    const i64 counter = log_counter_now();
    const ThreadContext* ctx = tctx_get();
    const u64 slot = ctx ? ctx->slot : 0;

    pthread_mutex_lock(&g_lock);

    // A null format writes nothing, not even the NUL.
    FmtArgs escaped_args;
    const u64 raw_length =
        format_to_buffer(g_raw, LOG_MESSAGE_BYTES, format, log_escape_args(args, &escaped_args), nullptr);
    u64 message_length = log_escape_controls(g_raw, raw_length, 1, g_message, LOG_MESSAGE_BYTES);

    StringBuilder sb;
    sb_init(&sb, g_line, LOG_LINE_BYTES);
    const u64 tail_estimate = 10 + 64 + 32 + (base ? strlen(base) : 32) + message_length;
    const b32 use_scratch = log_scratch_can_hold(tail_estimate > 128 ? tail_estimate : 128);
    if (use_scratch) {
        sb_formatf(&sb, "[T%: % ", slot, name);
    } else {
        sb_push_str(&sb, "[T", 2);
        sb_push_u64(&sb, slot);
        sb_push_str(&sb, ": ", 2);
        sb_push_cstr(&sb, name);
        sb_push_char(&sb, ' ');
    }
    const u64 prefix_length = sb.length;

    // Seconds since start with one decimal, rounded in single precision as one
    // fused multiply-add so that every line of a run rounds the same way.
    const f64 elapsed_ms = (f64)(counter - g_clock_start) * g_ns_per_tick * 1e-6;
    const f32 t = (f32)elapsed_ms;
    const f32 scaled = fmaf(t, 0.010000001f, 0.5f);
    u64 tenths = 0;
    if (scaled >= 1.8446744e19f) {
        tenths = ~0ull;
    } else if (scaled >= 1.0f) {
        tenths = (u64)scaled;
    }
    sb_push_u64(&sb, tenths / 10);
    sb_push_char(&sb, '.');
    sb_push_char(&sb, (u8)('0' + tenths % 10));
    const u64 time_length = sb.length - prefix_length;

    if (use_scratch) {
        sb_formatf(&sb, "s] %:%: %\n", base, (u64)line, (const char*)g_message);
    } else {
        log_append_tail_direct(&sb, base, line, message_length);
    }

    static const char k_spaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const u64 pad = time_length < 8 ? 8 - time_length : 0;
    const char* rest = g_line + prefix_length;
    u64 rest_length = sb.length - prefix_length;
    if (real_console) {
        if (rest_length > 0 && rest[rest_length - 1] == '\n') {
            --rest_length;
        }
        iovec v[6] = {
            {(void*)colour, strlen(colour)},
            {(void*)g_line, prefix_length},
            {(void*)k_spaces, pad},
            {(void*)rest, rest_length},
            {(void*)reset, strlen(reset)},
            {(void*)"\n", 1},
        };
        write_iov_all(fd, v, 6);
    } else {
        iovec v[3] = {
            {(void*)g_line, prefix_length},
            {(void*)k_spaces, pad},
            {(void*)rest, rest_length},
        };
        write_iov_all(fd, v, 3);
    }

    log_ring_push(&g_ring, (const u8*)g_line, (u32)sb.length);

    if (g_session_fd >= 0) {
        write_all(g_session_fd, g_line, sb.length);
    }

    LogRecord record;
    record.level = level;
    record.tag = (tag && tag[0]) ? tag : "main";
    record.file = base ? base : "";
    record.line = line;
    record.message = g_message;
    record.length = (u32)message_length;
    sink_call(&record);

    pthread_mutex_unlock(&g_lock);
}

void log_assert_failure(i32 level, const char* format, const FmtArgs* args, const char* file, u32 line) {
    // Every assertion is an ERROR line, whatever the caller passed.
    (void)level;
    log_message(LOG_ERROR, nullptr, format, args, file, line);
}
