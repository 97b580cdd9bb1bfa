// Test support: a capture of the log lines written while it exists. The log has one
// sink, so one capture at a time; lines may arrive from any thread.
//
//   TestLogCapture log;
//   run_something();
//   EXPECT_TRUE(log.has(LOG_ERROR, "lib", "exact message"));
//   EXPECT_NE(log.text().find("part of a message"), std::string::npos) << log.text();
//   EXPECT_EQ(log.only(LOG_ERROR, "lib"), "exact message");   // the one line logged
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
    std::vector<Line> snapshot() const;
    // The messages so far, in order.
    std::vector<std::string> messages() const;
    // The lines so far as "tag|message", in order.
    std::vector<std::string> tagged() const;
    // Every message so far, each followed by a newline.
    std::string text() const;
    // 1 when a line of that level and tag holds exactly message.
    bool has(i32 level, const char* tag, const std::string& message) const;
    // 1 when a line of that level holds exactly message, whatever its tag.
    bool has(i32 level, const std::string& message) const;
    // 1 when some line holds exactly message, whatever its level and tag.
    bool has(const std::string& message) const;
    // Lines so far.
    size_t count() const;
    // Lines at level whose message contains text.
    int count(i32 level, const std::string& text) const;
    // The message of the only line so far, checked (as test failures) to be the only one and of
    // that level and tag; "" when nothing was logged.
    std::string only(i32 level, const char* tag) const;
    void clear();

private:
    static void sink(const LogRecord* r, void* user);
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
