// Test support: a capture of the log lines written while it exists. The log has one
// sink, so one capture at a time; lines may arrive from any thread.
//
//   TestLogCapture log;
//   run_something();
//   EXPECT_TRUE(log.has(LOG_ERROR, "lib", "exact message"));
//   EXPECT_NE(log.text().find("part of a message"), std::string::npos) << log.text();
#pragma once

#include <stddef.h>

#include <mutex>
#include <string>
#include <vector>

#include "qv/src/lib/base.h"
#include "qv/src/os/os_log.h"

struct TestLogCapture {
    struct Line {
        i32 level;
        std::string tag;
        std::string message;
    };

    // Registers the sink; a test failure when another sink is registered.
    TestLogCapture();
    ~TestLogCapture();
    TestLogCapture(const TestLogCapture&) = delete;
    TestLogCapture& operator=(const TestLogCapture&) = delete;

    // A copy of the lines so far, in the order they were logged.
    std::vector<Line> snapshot();
    // Every message so far, each followed by a newline.
    std::string text();
    // 1 when a line of that level and tag holds exactly message.
    bool has(i32 level, const char* tag, const std::string& message);
    // 1 when a line of that level holds exactly message, whatever its tag.
    bool has(i32 level, const std::string& message);
    // Lines so far.
    size_t count();
    // Lines at level whose message contains text.
    int count(i32 level, const std::string& text);
    void clear();

private:
    static void sink(const LogRecord* r, void* user);
    std::mutex mutex_;
    std::vector<Line> lines_;
};
