// Base header: fixed-width types, the formatter's argument records, the log
// entry points and the assertion macros. Every engine and game file includes it.
//
// Logging:    QV_INFO("lib", "arena: % bytes in %", size, name);
// Assertions: QV_ASSERT(ptr);                      -> "assert triggered ptr"
//             QV_ASSERT_MSG(n < cap, "x: full (capacity %)", cap);
//             QV_FATAL("gpu descriptor pool exhausted (slot leak)");
// Arguments are typed by overloads of fmt_arg(); pass fmt_hex(), fmt_uint_w(),
// fmt_float_p(), fmt_bytes(), fmt_str(), fmt_reflect() or fmt_datetime() where
// the plain C++ type does not say how the value prints.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;
typedef double f64;
typedef u32 b32;

#define QV_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))
#define QV_KB(n) ((u64)(n) << 10)
#define QV_MB(n) ((u64)(n) << 20)
#define QV_GB(n) ((u64)(n) << 30)

// Build switches: compiled in everywhere, their code skipped by a test of the
// constant. The build sets them to 1 for the checked test configuration.
#ifndef QV_LANE_CHECKS
#define QV_LANE_CHECKS 0
#endif
#ifndef QV_MEM_AUDIT
#define QV_MEM_AUDIT 0
#endif

// A byte slice with an explicit length, not necessarily NUL-terminated. A null
// value with len 0 is the empty or missing string. Operations: str.h.
struct String {
    char* value;
    u32 len;
};

// ---------------------------------------------------------------------------
// Formatter arguments

enum FmtKind : u32 {
    FMT_FLOAT = 0,
    FMT_INT = 1,
    FMT_UINT = 2,
    FMT_CHAR = 3,
    FMT_CSTR = 4,
    FMT_HEX = 5,
    FMT_STR = 6,
    FMT_REFLECT = 7,
    FMT_DATETIME = 8,
    FMT_BYTES = 9,
};

struct FmtDateTime {
    u32 year;
    u32 month;
    u32 day;
    u32 hour;
    u32 minute;
    u32 second;
};

struct TypeRecord;

struct FmtArg {
    u32 kind;
    u8 precision;  // FMT_FLOAT: 0 default form, p > 0 exactly p - 1 decimals
    u8 width;      // FMT_UINT, FMT_HEX: minimum digit count, 0 none
    union {
        u64 words[4];
        f64 f;
        i64 i;
        u64 u;
        const char* cstr;
        struct {
            u64 length;
            const char* chars;
        } str;
        struct {
            const void* value;
            const TypeRecord* type;
        } reflect;
        struct {
            FmtDateTime dt;  // 24 bytes: the first three words
            const char* pattern;
        } datetime;
    } value;
};

struct FmtArgs {
    const FmtArg* items;
    u8 count;
};

static_assert(sizeof(FmtDateTime) == 24, "FmtDateTime is six u32");
static_assert(sizeof(FmtArg) == 40, "FmtArg is {u32 kind, u8 precision, u8 width, four 8-byte words}");

inline FmtArg fmt_arg(const FmtArg& a) { return a; }
inline FmtArg fmt_arg(f64 v) { FmtArg a{}; a.kind = FMT_FLOAT; a.value.f = v; return a; }
inline FmtArg fmt_arg(f32 v) { return fmt_arg((f64)v); }
inline FmtArg fmt_arg(i64 v) { FmtArg a{}; a.kind = FMT_INT; a.value.i = v; return a; }
inline FmtArg fmt_arg(i32 v) { return fmt_arg((i64)v); }
inline FmtArg fmt_arg(i16 v) { return fmt_arg((i64)v); }
inline FmtArg fmt_arg(i8 v) { return fmt_arg((i64)v); }
inline FmtArg fmt_arg(long long v) { return fmt_arg((i64)v); }
inline FmtArg fmt_arg(u64 v) { FmtArg a{}; a.kind = FMT_UINT; a.value.u = v; return a; }
inline FmtArg fmt_arg(u32 v) { return fmt_arg((u64)v); }
inline FmtArg fmt_arg(u16 v) { return fmt_arg((u64)v); }
inline FmtArg fmt_arg(u8 v) { return fmt_arg((u64)v); }
inline FmtArg fmt_arg(unsigned long long v) { return fmt_arg((u64)v); }
inline FmtArg fmt_arg(char c) { FmtArg a{}; a.kind = FMT_CHAR; a.value.u = (u8)c; return a; }
inline FmtArg fmt_arg(const char* s) { FmtArg a{}; a.kind = FMT_CSTR; a.value.cstr = s; return a; }
inline FmtArg fmt_arg(char* s) { return fmt_arg((const char*)s); }
inline FmtArg fmt_arg(bool b) { return fmt_arg((u64)(b ? 1 : 0)); }

inline FmtArg fmt_uint_w(u64 v, u8 width) { FmtArg a = fmt_arg(v); a.width = width; return a; }
inline FmtArg fmt_hex(u64 v, u8 width = 0) { FmtArg a{}; a.kind = FMT_HEX; a.width = width; a.value.u = v; return a; }
inline FmtArg fmt_float_p(f64 v, u8 precision) { FmtArg a = fmt_arg(v); a.precision = precision; return a; }
inline FmtArg fmt_bytes(u64 n) { FmtArg a{}; a.kind = FMT_BYTES; a.value.u = n; return a; }
inline FmtArg fmt_char(u8 c) { FmtArg a{}; a.kind = FMT_CHAR; a.value.u = c; return a; }
inline FmtArg fmt_str(const char* chars, u32 length) {
    FmtArg a{};
    a.kind = FMT_STR;
    a.value.str.length = length;
    a.value.str.chars = chars;
    return a;
}
inline FmtArg fmt_arg(const String& s) { return fmt_str(s.value, s.len); }
inline FmtArg fmt_reflect(const void* value, const TypeRecord* type) {
    FmtArg a{};
    a.kind = FMT_REFLECT;
    a.value.reflect.value = value;
    a.value.reflect.type = type;
    return a;
}
inline FmtArg fmt_datetime(const FmtDateTime& dt, const char* pattern) {
    FmtArg a{};
    a.kind = FMT_DATETIME;
    a.value.datetime.dt = dt;
    a.value.datetime.pattern = pattern;
    return a;
}

// ---------------------------------------------------------------------------
// Log core (implemented in qv/src/os/os_log.cpp)

enum LogLevel : i32 {
    LOG_VERBOSE = 0,
    LOG_INFO = 1,
    LOG_WARN = 2,
    LOG_ERROR = 3,
};

void log_message(i32 level, const char* tag, const char* format, const FmtArgs* args, const char* file, u32 line);
void log_assert_failure(i32 level, const char* format, const FmtArgs* args, const char* file, u32 line);

// Stack-built argument list for any formatter call:
//   QvFmtArgs<2> a{fmt_arg(x), fmt_arg(y)}; sb_format(&sb, "% %", &a.args);
template <u32 N>
struct QvFmtArgs {
    FmtArg items[N > 0 ? N : 1];
    FmtArgs args;
    template <typename... Ts>
    explicit QvFmtArgs(const Ts&... vs) : items{fmt_arg(vs)...}, args{items, (u8)N} {
        static_assert(sizeof...(Ts) == N, "QvFmtArgs<N> takes N values");
    }
};
template <typename... Ts>
QvFmtArgs(const Ts&...) -> QvFmtArgs<sizeof...(Ts)>;

template <typename... Ts>
inline void log_fmt(i32 level, const char* tag, const char* file, u32 line, const char* format, const Ts&... vs) {
    const FmtArg items[sizeof...(Ts) + 1] = {fmt_arg(vs)..., FmtArg{}};
    const FmtArgs args = {items, (u8)sizeof...(Ts)};
    log_message(level, tag, format, &args, file, line);
}

template <typename... Ts>
inline void log_assert_fmt(const char* file, u32 line, const char* format, const Ts&... vs) {
    const FmtArg items[sizeof...(Ts) + 1] = {fmt_arg(vs)..., FmtArg{}};
    const FmtArgs args = {items, (u8)sizeof...(Ts)};
    log_assert_failure(LOG_ERROR, format, &args, file, line);
}

#define QV_VERBOSE(tag, ...) log_fmt(LOG_VERBOSE, tag, __FILE__, (u32)__LINE__, __VA_ARGS__)
#define QV_INFO(tag, ...) log_fmt(LOG_INFO, tag, __FILE__, (u32)__LINE__, __VA_ARGS__)
#define QV_WARN(tag, ...) log_fmt(LOG_WARN, tag, __FILE__, (u32)__LINE__, __VA_ARGS__)
#define QV_ERROR(tag, ...) log_fmt(LOG_ERROR, tag, __FILE__, (u32)__LINE__, __VA_ARGS__)
// Same, with the caller's file and line passed on (lane-synced calls, wrappers).
#define QV_LOG_AT(level, tag, file, line, ...) log_fmt(level, tag, file, line, __VA_ARGS__)

// ---------------------------------------------------------------------------
// Assertions: on in every build. The ERROR line is logged, then a breakpoint
// trap (int3, which arrives as SIGTRAP) hands over to the crash handler.
// The trap repeats so that a handler that returns never resumes the caller.

[[noreturn]] inline void qv_debug_trap() {
    for (;;) {
        __asm__ volatile("int3");
    }
}

#define QV_ASSERT(cond)                                                            \
    do {                                                                           \
        if (!(cond)) [[unlikely]] {                                                \
            log_assert_fmt(__FILE__, (u32)__LINE__, "assert triggered %", #cond);  \
            qv_debug_trap();                                                       \
        }                                                                          \
    } while (0)

// Message form: "assert triggered: " followed by the message.
#define QV_ASSERT_MSG(cond, fmt, ...)                                                             \
    do {                                                                                          \
        if (!(cond)) [[unlikely]] {                                                               \
            log_assert_fmt(__FILE__, (u32)__LINE__, "assert triggered: " fmt __VA_OPT__(, ) __VA_ARGS__); \
            qv_debug_trap();                                                                      \
        }                                                                                         \
    } while (0)

// Same, at the caller's file and line.
#define QV_ASSERT_MSG_AT(cond, file, line, fmt, ...)                                   \
    do {                                                                               \
        if (!(cond)) [[unlikely]] {                                                    \
            log_assert_fmt(file, line, "assert triggered: " fmt __VA_OPT__(, ) __VA_ARGS__); \
            qv_debug_trap();                                                           \
        }                                                                              \
    } while (0)

// Fatal form: a bare message, for states that cannot continue.
#define QV_FATAL(fmt, ...)                                                     \
    do {                                                                       \
        log_assert_fmt(__FILE__, (u32)__LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
        qv_debug_trap();                                                       \
    } while (0)

#define QV_UNUSED(x) (void)(x)
