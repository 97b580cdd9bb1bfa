// Test support: an environment variable set (or, with null, removed) for a
// scope and restored afterwards, through the engine's own setter.
//
//   ScopedEnv dnt("DO_NOT_TRACK", "1");
#pragma once

#include <stdlib.h>

#include <string>

#include "qv/src/os/os_env.h"

struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name(name) {
        const char* old = getenv(name);
        had = old != nullptr;
        if (had) saved = old;
        os_setenv(name, value);
    }
    ~ScopedEnv() { os_setenv(name.c_str(), had ? saved.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    std::string name;
    std::string saved;
    bool had = false;
};
