// Helpers of the diagnostics clients' tests: a settable clock, fresh roots,
// a scoped environment variable, listings.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/telemetry.h"
#include "qv/src/os/os_env.h"
#include "tests/support/qv_test.h"

// A clock that moves only when told.
struct FakeClock {
    u64 ns = 1000000000ull;
    u64 wall = 1700000000000ull;
    void advance_ms(u64 ms) {
        ns += ms * 1000000ull;
        wall += ms;
    }
    TelemetryClock clock() {
        TelemetryClock c;
        c.monotonic_ns = [](void* u) { return ((FakeClock*)u)->ns; };
        c.wall_ms = [](void* u) { return ((FakeClock*)u)->wall; };
        c.user = this;
        return c;
    }
};

// Sets (or with null removes) an environment variable for the scope, then restores it.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        os_setenv(name, value);
    }
    ~ScopedEnv() { os_setenv(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    std::string name_, old_;
    bool had_ = false;
};

// The names of the entries of a folder, sorted ("." and ".." left out); empty when it is missing.
inline std::vector<std::string> test_list_names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Calls step until done() holds, sleeping 1 ms between calls; at most timeout_ms.
template <typename Step, typename Done>
bool test_pump(Step step, Done done, int timeout_ms = 10000) {
    for (int i = 0; i < timeout_ms; i++) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
