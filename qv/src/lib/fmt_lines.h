// Marks a string argument of a log message as the log's own multi-line report (a statistics table,
// a dump), whose line feeds and tabs the log keeps. Every other string and character argument is
// outside text to the log, its control bytes escaped in full (log_escape_controls), so that a file
// name or a peer's text with a line feed in it cannot forge a line.
//
//   QV_INFO("engine", "%", fmt_lines(report));
//
// Only for text this program composed; never for a name, a path or a value it read. A report
// that embeds such a name escapes it where it composes it (log_escape_push, qv/src/os/os_log.h).
#pragma once

#include "qv/src/lib/base.h"

// FmtArg.precision of a string argument that keeps its lines (the formatter ignores precision for
// strings).
#define FMT_PRECISION_LINES 1

inline FmtArg fmt_lines(const char* chars, u32 length) {
    FmtArg a = fmt_str(chars, length);
    a.precision = FMT_PRECISION_LINES;
    return a;
}
inline FmtArg fmt_lines(const String& s) { return fmt_lines(s.value, s.len); }
inline FmtArg fmt_lines(const char* s) {
    FmtArg a = fmt_arg(s);
    a.precision = FMT_PRECISION_LINES;
    return a;
}
