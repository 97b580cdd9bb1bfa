/*
 * Collects log records into a vector guarded by one mutex. The constructor registers the static
 * sink with this object as its user pointer, and the destructor unregisters it. The query methods
 * search or join a copy taken by snapshot(), so a thread that logs waits only for the copy, not
 * for the search.
 */
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include "qv/src/os/os_log.h"

TestLogCapture::TestLogCapture() {
    EXPECT_EQ(log_set_sink(&TestLogCapture::sink, this), 1u) << "another sink is registered";
}

TestLogCapture::~TestLogCapture() { log_set_sink(nullptr, nullptr); }

// The text is built from pointer and length, so the record's message needs no terminator; a null
// tag is stored as "" so that later comparisons are valid.
void TestLogCapture::sink(const LogRecord* r, void* user) {
    TestLogCapture* self = (TestLogCapture*)user;
    std::lock_guard<std::mutex> g(self->mutex_);
    self->lines_.push_back({r->level, r->tag ? r->tag : "", std::string(r->message, r->length)});
}

std::vector<TestLogCapture::Line> TestLogCapture::snapshot() const {
    std::lock_guard<std::mutex> g(mutex_);
    return lines_;
}

std::vector<std::string> TestLogCapture::messages() const {
    std::vector<std::string> out;
    for (const Line& l : snapshot()) out.push_back(l.message);
    return out;
}

std::vector<std::string> TestLogCapture::tagged() const {
    std::vector<std::string> out;
    for (const Line& l : snapshot()) out.push_back(l.tag + "|" + l.message);
    return out;
}

std::string TestLogCapture::text() const {
    std::string out;
    for (const Line& l : snapshot()) out += l.message + "\n";
    return out;
}

bool TestLogCapture::has(i32 level, const char* tag, const std::string& message) const {
    for (const Line& l : snapshot()) {
        if (l.level == level && l.tag == tag && l.message == message) return true;
    }
    return false;
}

bool TestLogCapture::has(i32 level, const std::string& message) const {
    for (const Line& l : snapshot()) {
        if (l.level == level && l.message == message) return true;
    }
    return false;
}

bool TestLogCapture::has(const std::string& message) const {
    for (const Line& l : snapshot()) {
        if (l.message == message) return true;
    }
    return false;
}

size_t TestLogCapture::count() const { return snapshot().size(); }

int TestLogCapture::count(i32 level, const std::string& text) const {
    int n = 0;
    // The condition adds 0 or 1 per line; an empty text is found at position 0, so it counts every
    // line of the level.
    for (const Line& l : snapshot()) n += l.level == level && l.message.find(text) != std::string::npos;
    return n;
}

std::string TestLogCapture::only(i32 level, const char* tag) const {
    const std::vector<Line> lines = snapshot();
    // EXPECT checks let the function go on, so a value is returned even after a failure. The
    // printed text() is a fresh snapshot and may hold lines logged since.
    EXPECT_EQ(lines.size(), 1u) << text();
    if (lines.empty()) return std::string();
    // With more than one line the last is the likeliest to explain a failure.
    const Line& l = lines.size() == 1 ? lines[0] : lines.back();
    if (lines.size() == 1) {
        EXPECT_EQ(l.level, level) << l.message;
        EXPECT_EQ(l.tag, tag) << l.message;
    }
    return l.message;
}

void TestLogCapture::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    lines_.clear();
}
