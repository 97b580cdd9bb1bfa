// What every fuzz target shares: a quiet log, a lane context for the modules
// that take scratch memory from it, and an arena for the target's own output.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_log.h"

// Rejected inputs log an ERROR line each; at millions of runs that is all the
// fuzzer would print. Assertions still trap, and the crash report locates them.
inline void fuzz_quiet_log() { log_set_min_level(LOG_ERROR + 1); }

// An engine assertion ends in a breakpoint trap, which the fuzzer does not catch: it would lose
// the input. Turned into an abort, the fuzzer keeps it like any other crash.
inline void fuzz_trap_aborts() {
    struct sigaction sa = {};
    sa.sa_handler = [](int) { abort(); };
    sigaction(SIGTRAP, &sa, nullptr);
}

// The calling thread's lane context, made once for the process.
inline ThreadContext* fuzz_context() {
    static ThreadContext ctx;
    static const bool made = [] {
        fuzz_trap_aborts();
        tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(256), 0);
        tctx_set(&ctx);
        fuzz_quiet_log();
        return true;
    }();
    (void)made;
    return &ctx;
}

// The lane context and the engine's type tables, registered once for the process.
inline void fuzz_engine_types_ready() {
    static const bool once = [] {
        fuzz_context();
        engine_register_types();
        type_table_finalize();
        return true;
    }();
    (void)once;
}

// An arena for one input's results; the target resets it (fuzz_end_input) before returning.
inline Arena* fuzz_arena() {
    static Arena* arena = arena_create_raw(QV_GB(4), 0);
    return arena;
}

inline Allocator fuzz_allocator() {
    Allocator a;
    arena_allocator(&a, fuzz_arena());
    return a;
}

inline void fuzz_end_input() {
    arena_reset(fuzz_arena());
    tctx_reset_arenas();
}

// A folder of the process's own below /tmp for the files a target writes, made on first use and
// removed with everything in it when the process ends.
inline const char* fuzz_temp_folder() {
    static char path[] = "/tmp/qv_fuzz_XXXXXX";
    static const bool made = [] {
        if (!mkdtemp(path)) abort();
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        });
        return true;
    }();
    (void)made;
    return path;
}

// Points the program's data folder (where the game keeps its profile and seal) into
// fuzz_temp_folder, so nothing a target saves is ever a player's; VOVUROV_TAG is cleared.
inline void fuzz_private_data_folder() {
    static const bool made = [] {
        setenv("XDG_DATA_HOME", fuzz_temp_folder(), 1);
        unsetenv("VOVUROV_TAG");
        char dir[1024];
        if (!os_app_data_dir(nullptr, dir, sizeof dir)) abort();
        mkdir(dir, 0700);
        return true;
    }();
    (void)made;
}

// A property the module promises failed: stop here so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                              \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                  \
        }                                                                             \
    } while (0)
