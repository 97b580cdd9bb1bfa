// Helpers of the diagnostics clients' tests: a settable clock, fresh roots,
// a scoped environment variable, listings.
#pragma once

#include <dirent.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/telemetry.h"
#include "qv/src/os/os_env.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"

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

// SHA-512 of s as 128 lowercase hex digits, by OpenSSL (an independent check of the clients' digests).
inline std::string test_sha512_hex(const std::string& s) {
    unsigned char d[64];
    SHA512((const unsigned char*)s.data(), s.size(), d);
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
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
