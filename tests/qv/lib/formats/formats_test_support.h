// Shared helpers of the format tests: a captured log and an arena allocator.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_log.h"

// Collects every log line while alive (one at a time: the log has one sink).
struct LogCapture {
    std::vector<std::string> messages;
    std::vector<int> levels;
    std::vector<std::string> tags;

    LogCapture() { EXPECT_EQ(log_set_sink(&LogCapture::sink, this), 1u); }
    ~LogCapture() { log_set_sink(nullptr, nullptr); }

    static void sink(const LogRecord* r, void* user) {
        LogCapture* self = (LogCapture*)user;
        self->messages.emplace_back(r->message, r->length);
        self->levels.push_back(r->level);
        self->tags.emplace_back(r->tag ? r->tag : "");
    }
    // The only line logged, checked to be an ERROR under "lib".
    std::string only_error() const {
        EXPECT_EQ(messages.size(), 1u);
        if (messages.size() != 1) {
            return messages.empty() ? std::string() : messages.back();
        }
        EXPECT_EQ(levels[0], LOG_ERROR);
        EXPECT_EQ(tags[0], "lib");
        return messages[0];
    }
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
