// The crash handler's process-wide state. It lives in one static record, zero
// at process start, so that the crash path needs no allocation: the record id
// and the environment text that every crash record carries are prepared here
// ahead of time.
#pragma once

#include "qv/src/lib/base.h"

#define CRASH_ENV_TEXT_BYTES 4096u

// One half of the double-buffered environment text.
struct CrashEnvText {
    u32 length;
    char text[CRASH_ENV_TEXT_BYTES];
};

struct CrashState {
    char crash_id[33];     // 32 lowercase hex digits and a NUL; empty until the crash folder is prepared
    CrashEnvText env[2];   // the writer reads only env[env_index]
    u32 env_index;         // 0 or 1, read and exchanged atomically
};

// The process's crash handler state.
inline CrashState crash_state;
