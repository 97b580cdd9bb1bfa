// Crash record reader. Two passes over the text: the first counts frames and
// modules and takes the single values, the second fills the arrays.
#include "qv/src/lib/crash_record.h"

#include <string.h>

// The length is compared first, so "frame" does not match "frames" and memcmp stays inside the
// slice, which needs no terminator.
static b32 slice_is(String s, const char* word) {
    const u32 n = (u32)strlen(word);
    return s.len == n && memcmp(s.value, word, n) == 0;
}

// The result carries the bits of a u64, so callers that want an address cast back and lose
// nothing: "0xffffffff81000000" comes out negative and is the same address again as u64.
i64 crash_parse_int(String value) {
    const char* p = value.value;
    const u32 n = value.len;
    u32 i = 0;
    u32 base = 10;
    b32 negative = 0;
    // At least one character must follow the prefix: a bare "0x" is read as decimal, gives 0 and
    // stops at the x. A minus sign rules out hex, so "-0x10" gives 0 too.
    if (n >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (n > 0 && p[0] == '-') {
        negative = 1;
        i = 1;
    }
    u64 v = 0;
    for (; i < n; i++) {
        const char c = p[i];
        u32 d;
        if (c >= '0' && c <= '9') {
            d = (u32)(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = (u32)(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = (u32)(c - 'A' + 10);
        } else {
            break;
        }
        v = v * base + d;  // wraps on overlong digit runs; outside text cannot make it fault
    }
    return negative ? (i64)(0 - v) : (i64)v;
}

// Lowercase hex without prefix, read up to the first other character.
static u64 parse_lower_hex(String value) {
    // No prefix is skipped here: "0x1f" stops at the x and yields 0. Past 16 digits the upper ones
    // are shifted out and the last 16 remain.
    u64 v = 0;
    for (u32 i = 0; i < value.len; i++) {
        const char c = value.value[i];
        if (c >= '0' && c <= '9') {
            v = v << 4 | (u64)(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v = v << 4 | (u64)(c - 'a' + 10);
        } else {
            break;
        }
    }
    return v;
}

// The next space-separated token of *rest; *rest moves past it and its space.
static String next_token(String* rest) {
    // Starts as the whole text, which is the answer when no space follows. Two spaces in a row
    // give an empty token between them.
    String t = *rest;
    for (u32 i = 0; i < rest->len; i++) {
        if (rest->value[i] == ' ') {
            t.len = i;
            *rest = String{rest->value + i + 1, rest->len - i - 1};
            return t;
        }
    }
    *rest = String{rest->value + rest->len, 0};
    return t;
}

// Each call moves rest on, so the fields must be taken in this order; whatever remains is the
// path, spaces included. "0x1000 0x200 - /opt/my game/bin" gives base 4096, size 512, an empty
// build id and the path "/opt/my game/bin".
static void parse_module(String value, CrashModule* m) {
    String rest = value;
    m->base = (u64)crash_parse_int(next_token(&rest));
    m->size = (u64)crash_parse_int(next_token(&rest));
    String id = next_token(&rest);
    m->build_id = slice_is(id, "-") ? String{id.value, 0} : id;
    m->path = rest;
}

// Text keys are looked up in a table of member pointers, numbers in the chain after it. An unknown
// key is dropped without an error, so a record may carry lines this reader does not know, and a
// repeated key keeps its last value.
static void take_single(CrashRecordView* out, String key, String value) {
    struct TextKey {
        const char* key;
        String CrashRecordView::*field;
    };
    static const TextKey texts[] = {
        {"id", &CrashRecordView::id},
        {"platform", &CrashRecordView::platform},
        {"arch", &CrashRecordView::arch},
        {"exe", &CrashRecordView::exe},
        {"log_file", &CrashRecordView::log_file},
        {"app_kind", &CrashRecordView::app_kind},
        {"build_kind", &CrashRecordView::build_kind},
        {"app_version", &CrashRecordView::app_version},
        {"engine_version", &CrashRecordView::engine_version},
        {"cli_version", &CrashRecordView::cli_version},
        {"signal_name", &CrashRecordView::signal_name},
        {"error", &CrashRecordView::error},
    };
    for (const TextKey& t : texts) {
        if (slice_is(key, t.key)) {
            out->*t.field = value;
            return;
        }
    }
    if (slice_is(key, "time_ms")) {
        out->time_ms = (u64)crash_parse_int(value);
    } else if (slice_is(key, "uptime_ms")) {
        out->uptime_ms = (u64)crash_parse_int(value);
    } else if (slice_is(key, "fault_addr")) {
        out->fault_addr = (u64)crash_parse_int(value);
    } else if (slice_is(key, "signal")) {
        out->signal = (u32)crash_parse_int(value);
    } else if (slice_is(key, "code")) {
        // Goes through u32 to keep the 32 bits: 0xC0000005 is stored as -1073741819, and casting
        // the field back to u32 gives the constant that the name functions switch on.
        out->code = (i32)(u32)crash_parse_int(value);
    } else if (slice_is(key, "lane")) {
        out->lane = (i32)(u32)crash_parse_int(value);
    } else if (slice_is(key, "project_hash")) {
        out->project_hash = parse_lower_hex(value);
    }
}

// One pass over the text; pass 0 counts and takes single values, pass 1 fills the arrays.
static b32 parse_pass(String text, u32 pass, CrashRecordView* out, u32* frames, u32* modules) {
    // Both passes must walk the text by the same rules: the second writes into arrays sized by the
    // first, so a cap or skip changed for one pass alone could make it write past them.
    const char* p = text.value;
    const u32 n = text.len;
    u32 at = 0;
    b32 first = 1;
    while (at < n) {
        const char* eol = (const char*)memchr(p + at, '\n', n - at);
        // A last line without a line feed runs to the end of the text, so a record cut in mid-line
        // still yields that line.
        const u32 line_end = eol ? (u32)(eol - p) : n;
        const u32 next = eol ? line_end + 1 : n;
        String line = {(char*)p + at, line_end - at};
        String value = line;
        String key = next_token(&value);
        if (key.len == line.len) value = String{line.value + line.len, 0};  // no space: empty value
        at = next;

        if (first) {
            if (!slice_is(key, "qvcrash")) return 0;
            out->version = (u32)crash_parse_int(value);
            first = 0;
            continue;
        }
        if (slice_is(key, "end")) {
            out->has_end = 1;
            break;
        }
        if (slice_is(key, "frame")) {
            // Frames beyond the cap are skipped without an error. The counter stops with them and
            // doubles as the index of the next free slot in pass 1.
            if (*frames < CRASH_MAX_FRAMES) {
                if (pass == 1) out->frames[*frames] = (u64)crash_parse_int(value);
                ++*frames;
            }
        } else if (slice_is(key, "module")) {
            if (*modules < CRASH_MAX_MODULES) {
                if (pass == 1) parse_module(value, &out->modules[*modules]);
                ++*modules;
            }
        } else if (slice_is(key, "log_tail")) {
            // A negative length turns into a huge unsigned one, so the one comparison with the
            // bytes left covers it as well. With "log_tail 5000" and 1200 bytes left, 1200 are
            // taken.
            const u64 want = (u64)crash_parse_int(value);
            const u32 left = n - at;
            const u32 take = want < left ? (u32)want : left;
            if (pass == 0) out->log_tail = String{(char*)p + at, take};
            // Both passes jump over the raw bytes; otherwise a log line beginning with "frame" or
            // "end" would be read as part of the record.
            at += take;
            if (at < n && p[at] == '\n') at++;
        } else if (pass == 0) {
            take_single(out, key, value);
        }
    }
    return !first;
}

b32 crash_record_parse(String text, Allocator* allocator, CrashRecordView* out) {
    memset(out, 0, sizeof *out);
    out->lane = -1;
    if (!text.value || text.len == 0 || !allocator) return 0;
    u32 frames = 0;
    u32 modules = 0;
    if (!parse_pass(text, 0, out, &frames, &modules)) return 0;
    const u32 has_end = out->has_end;
    // Asks for at least one element, so a record without frames or modules still requests real
    // memory and a null pointer can be taken as a failed allocation.
    out->frames = (u64*)allocator->alloc(allocator->user, (u64)(frames ? frames : 1) * sizeof(u64), 16, 1);
    out->modules = (CrashModule*)allocator->alloc(allocator->user, (u64)(modules ? modules : 1) * sizeof(CrashModule),
                                                  16, 1);
    if (!out->frames || !out->modules) return 0;
    u32 filled_frames = 0;
    u32 filled_modules = 0;
    parse_pass(text, 1, out, &filled_frames, &filled_modules);
    out->frame_count = filled_frames;
    out->module_count = filled_modules;
    out->has_end = has_end;
    return 1;
}

// Some codes with a constant of their own, such as CRASH_CODE_SINGLE_STEP and the FLT group, get
// the default here although the short name function knows them.
const char* crash_exception_name(u32 code) {
    switch (code) {
        case CRASH_CODE_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
        case CRASH_CODE_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case CRASH_CODE_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
        case CRASH_CODE_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
        case CRASH_CODE_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case CRASH_CODE_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case CRASH_CODE_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case CRASH_CODE_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
        case CRASH_CODE_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
        case CRASH_CODE_HEAP_CORRUPTION: return "STATUS_HEAP_CORRUPTION";
        case CRASH_CODE_STACK_BUFFER_OVERRUN: return "STATUS_STACK_BUFFER_OVERRUN";
        case CRASH_CODE_ABORT: return "SIGABRT";
        default: return "EXCEPTION";
    }
}

// The set differs from the one above: heap corruption, stack buffer overrun and abort give
// "UNKNOWN_EXCEPTION" here, so one name cannot be derived from the other by cutting a prefix.
const char* crash_exception_short_name(u32 code) {
    switch (code) {
        case CRASH_CODE_DATATYPE_MISALIGNMENT: return "DATATYPE_MISALIGNMENT";
        case CRASH_CODE_BREAKPOINT: return "BREAKPOINT";
        case CRASH_CODE_SINGLE_STEP: return "SINGLE_STEP";
        case CRASH_CODE_ACCESS_VIOLATION: return "ACCESS_VIOLATION";
        case CRASH_CODE_IN_PAGE_ERROR: return "IN_PAGE_ERROR";
        case CRASH_CODE_ILLEGAL_INSTRUCTION: return "ILLEGAL_INSTRUCTION";
        case 0xC0000025u: return "NONCONTINUABLE_EXCEPTION";
        case 0xC0000026u: return "INVALID_DISPOSITION";
        case CRASH_CODE_ARRAY_BOUNDS_EXCEEDED: return "ARRAY_BOUNDS_EXCEEDED";
        case CRASH_CODE_FLT_DENORMAL_OPERAND: return "FLT_DENORMAL_OPERAND";
        case CRASH_CODE_FLT_DIVIDE_BY_ZERO: return "FLT_DIVIDE_BY_ZERO";
        case CRASH_CODE_FLT_INEXACT_RESULT: return "FLT_INEXACT_RESULT";
        case CRASH_CODE_FLT_INVALID_OPERATION: return "FLT_INVALID_OPERATION";
        case CRASH_CODE_FLT_OVERFLOW: return "FLT_OVERFLOW";
        case CRASH_CODE_FLT_STACK_CHECK: return "FLT_STACK_CHECK";
        case CRASH_CODE_FLT_UNDERFLOW: return "FLT_UNDERFLOW";
        case CRASH_CODE_INT_DIVIDE_BY_ZERO: return "INT_DIVIDE_BY_ZERO";
        case CRASH_CODE_INT_OVERFLOW: return "INT_OVERFLOW";
        case CRASH_CODE_PRIV_INSTRUCTION: return "PRIV_INSTRUCTION";
        case CRASH_CODE_STACK_OVERFLOW: return "STACK_OVERFLOW";
        default: return "UNKNOWN_EXCEPTION";
    }
}
