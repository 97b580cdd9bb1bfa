// Shared helpers of the format tests: a captured log and an arena allocator.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_log.h"
#include "tests/support/log_capture.h"

// Collects every log line while alive (one at a time: the log has one sink).
struct LogCapture : TestLogCapture {
    // The only line logged, checked to be an ERROR under "lib".
    std::string only_error() const { return only(LOG_ERROR, "lib"); }
};

// An arena and its allocator interface, destroyed with the fixture.
struct TestArena {
    Arena* arena;
    Allocator allocator;
    explicit TestArena(u64 reserve = QV_MB(64)) {
        arena = arena_create_raw(reserve, 0);
        arena_allocator(&allocator, arena);
    }
    ~TestArena() { arena_destroy(arena); }
    TestArena(const TestArena&) = delete;
    TestArena& operator=(const TestArena&) = delete;
};

// Appends a 32-bit word, little-endian unless asked otherwise.
inline void put32(std::vector<u8>& v, u32 w, bool big_endian = false) {
    if (big_endian) {
        v.insert(v.end(), {(u8)(w >> 24), (u8)(w >> 16), (u8)(w >> 8), (u8)w});
    } else {
        v.insert(v.end(), {(u8)w, (u8)(w >> 8), (u8)(w >> 16), (u8)(w >> 24)});
    }
}
