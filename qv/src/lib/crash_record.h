// Crash records: the ".qvcrash" text that the crash handler writes at the
// moment of a crash and that the crash-report sender and tools read back.
//
//   CrashRecordView view;
//   if (crash_record_parse(String{text, length}, &allocator, &view)) {
//       for (u32 i = 0; i < view.frame_count; i++) use(view.frames[i]);
//   }
//
// One item per line: a key, one space, a value. The log tail is the one raw
// part: "log_tail <n>" is followed by n bytes of log text and a line feed.
// Records come from earlier runs and other processes, so the parser treats
// them as outside data: it never reads past the text it is given, keeps at
// most CRASH_MAX_FRAMES frames and CRASH_MAX_MODULES modules, and reads a
// truncated record as truncated (has_end 0).
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define CRASH_MAX_FRAMES 256u
#define CRASH_MAX_MODULES 2048u
#define CRASH_LOG_TAIL_BYTES 65536u

// Exception codes of crash records. Signals map onto them (SIGSEGV is an access violation,
// SIGTRAP a breakpoint, ...), so records, parsers and telemetry keep one vocabulary.
#define CRASH_CODE_DATATYPE_MISALIGNMENT 0x80000002u
#define CRASH_CODE_BREAKPOINT 0x80000003u
#define CRASH_CODE_SINGLE_STEP 0x80000004u
#define CRASH_CODE_ACCESS_VIOLATION 0xC0000005u
#define CRASH_CODE_IN_PAGE_ERROR 0xC0000006u
#define CRASH_CODE_ILLEGAL_INSTRUCTION 0xC000001Du
#define CRASH_CODE_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define CRASH_CODE_FLT_DENORMAL_OPERAND 0xC000008Du
#define CRASH_CODE_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define CRASH_CODE_FLT_INEXACT_RESULT 0xC000008Fu
#define CRASH_CODE_FLT_INVALID_OPERATION 0xC0000090u
#define CRASH_CODE_FLT_OVERFLOW 0xC0000091u
#define CRASH_CODE_FLT_STACK_CHECK 0xC0000092u
#define CRASH_CODE_FLT_UNDERFLOW 0xC0000093u
#define CRASH_CODE_INT_DIVIDE_BY_ZERO 0xC0000094u
#define CRASH_CODE_INT_OVERFLOW 0xC0000095u
#define CRASH_CODE_PRIV_INSTRUCTION 0xC0000096u
#define CRASH_CODE_STACK_OVERFLOW 0xC00000FDu
#define CRASH_CODE_HEAP_CORRUPTION 0xC0000374u
#define CRASH_CODE_STACK_BUFFER_OVERRUN 0xC0000409u
#define CRASH_CODE_ABORT 0x40000015u

// One loaded module of a record.
struct CrashModule {
    u64 base;
    u64 size;          // bytes of the image in memory
    String build_id;   // hex digits; empty for "-"
    String path;       // may contain spaces
};

// A parsed record. Text fields are slices of the parsed text (it must outlive the view); keys
// the record lacks leave empty slices and zeros.
struct CrashRecordView {
    u32 version;
    String id;
    String platform;
    String arch;
    String exe;
    String log_file;
    String app_kind;
    String build_kind;
    String app_version;
    String engine_version;
    String cli_version;
    String signal_name;
    String error;  // free-text failure reason; the crash reason when signal_name is empty
    u64 time_ms;
    u64 uptime_ms;
    u64 fault_addr;
    u64 project_hash;
    u32 signal;
    i32 code;
    i32 lane;  // -1 when the record has no "lane" line
    u64* frames;
    u32 frame_count;
    CrashModule* modules;
    u32 module_count;
    String log_tail;
    u32 has_end;  // 1 when the "end" line was seen
};

// Parses text into out (cleared first). The frame and module arrays come from allocator. 0 when
// the text is empty, its first line's key is not "qvcrash", or the arrays cannot be had; the
// view must not be used then. The version, the id and "end" are the caller's to check.
b32 crash_record_parse(String text, Allocator* allocator, CrashRecordView* out);
// A record's integer: "0x"/"0X" hex, "-" negative decimal, else decimal, read up to the first
// foreign character (0 when none).
i64 crash_parse_int(String value);
// The record's name for an exception code ("EXCEPTION_ACCESS_VIOLATION" ...; "SIGABRT" for the
// abort code; "EXCEPTION" for any other).
const char* crash_exception_name(u32 code);
// The crash text's short name ("ACCESS_VIOLATION" ...; "UNKNOWN_EXCEPTION" for any other).
const char* crash_exception_short_name(u32 code);
