// Small helpers shared by the platform-layer tests: a lane context for the
// test thread (scratch memory from real temporary arenas) and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"

// Installs a lane context on the calling thread for the fixture's lifetime. The
// context itself lives for the process (contexts are never destroyed).
struct OsLaneContext {
    OsLaneContext() {
        static thread_local ThreadContext* ctx = nullptr;
        if (!ctx) {
            ctx = new ThreadContext();
            tctx_create(ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
        }
        previous = tctx_get();
        tctx_set(ctx);
    }
    ~OsLaneContext() { tctx_set(previous); }
    ThreadContext* previous;
};

// Collects every log line (level and message) while it exists.
struct OsLogCapture {
    struct Line {
        i32 level;
        std::string tag;
        std::string message;
    };

    OsLogCapture() { EXPECT_EQ(log_set_sink(&OsLogCapture::sink, this), 1u) << "another sink is registered"; }
    ~OsLogCapture() { log_set_sink(nullptr, nullptr); }

    static void sink(const LogRecord* r, void* user) {
        OsLogCapture* self = (OsLogCapture*)user;
        std::lock_guard<std::mutex> g(self->mutex);
        self->lines.push_back({r->level, r->tag ? r->tag : "", std::string(r->message, r->length)});
    }

    std::vector<Line> snapshot() {
        std::lock_guard<std::mutex> g(mutex);
        return lines;
    }

    // 1 when a line of that level and tag holds exactly `message`.
    bool has(i32 level, const char* tag, const std::string& message) {
        for (const Line& l : snapshot()) {
            if (l.level == level && l.tag == tag && l.message == message) {
                return true;
            }
        }
        return false;
    }

    size_t count() { return snapshot().size(); }

    std::mutex mutex;
    std::vector<Line> lines;
};
