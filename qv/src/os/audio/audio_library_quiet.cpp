// The sound library's diagnostics handed to the log's sink (audio_library_quiet.h).
#include "qv/src/os/audio/audio_library_quiet.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qv/src/os/os_log.h"

// The library's handler type and the call that installs it, as the library exports them.
typedef void (*AudioLibraryErrorHandler)(const char* file, int line, const char* function, int err, const char* fmt,
                                         ...);
typedef int (*AudioLibrarySetHandler)(AudioLibraryErrorHandler handler);

#define AUDIO_LIBRARY_SONAME "libasound.so.2"
#define AUDIO_LIBRARY_LINE_BYTES 512

static void audio_library_line(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    (void)file;
    (void)line;
    (void)err;
    char text[AUDIO_LIBRARY_LINE_BYTES];
    i32 n = function ? snprintf(text, sizeof text, "%s: ", function) : 0;
    if (n < 0 || n >= (i32)sizeof text) n = 0;
    va_list args;
    va_start(args, fmt);
    if (fmt) vsnprintf(text + n, sizeof text - (size_t)n, fmt, args);
    else text[n] = 0;
    va_end(args);
    char message[AUDIO_LIBRARY_LINE_BYTES + 32];
    const i32 length = snprintf(message, sizeof message, "%s%s", AUDIO_LIBRARY_LINE_PREFIX, text);
    if (length <= 0) return;
    const u32 kept = length < (i32)sizeof message ? (u32)length : (u32)sizeof message - 1;
    log_forward(LOG_VERBOSE, "os", "audio_library_quiet.cpp", (u32)__LINE__, message, kept);
}

b32 audio_library_quiet() {
    static i32 done = 0;  // 0 not yet, 1 handed over, -1 no library
    if (done) return done > 0;
    done = -1;
    // The same instance SDL loads later: the library stays loaded for the process's life.
    void* library = dlopen(AUDIO_LIBRARY_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) return 0;
    AudioLibrarySetHandler set = (AudioLibrarySetHandler)dlsym(library, "snd_lib_error_set_handler");
    if (!set || set(audio_library_line) != 0) return 0;
    done = 1;
    return 1;
}
