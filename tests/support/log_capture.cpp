#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include "qv/src/os/os_log.h"

TestLogCapture::TestLogCapture() {
    EXPECT_EQ(log_set_sink(&TestLogCapture::sink, this), 1u) << "another sink is registered";
}

TestLogCapture::~TestLogCapture() { log_set_sink(nullptr, nullptr); }

void TestLogCapture::sink(const LogRecord* r, void* user) {
    TestLogCapture* self = (TestLogCapture*)user;
    std::lock_guard<std::mutex> g(self->mutex_);
    self->lines_.push_back({r->level, r->tag ? r->tag : "", std::string(r->message, r->length)});
}

std::vector<TestLogCapture::Line> TestLogCapture::snapshot() {
    std::lock_guard<std::mutex> g(mutex_);
    return lines_;
}

std::string TestLogCapture::text() {
    std::string out;
    for (const Line& l : snapshot()) out += l.message + "\n";
    return out;
}

bool TestLogCapture::has(i32 level, const char* tag, const std::string& message) {
    for (const Line& l : snapshot()) {
        if (l.level == level && l.tag == tag && l.message == message) return true;
    }
    return false;
}

bool TestLogCapture::has(i32 level, const std::string& message) {
    for (const Line& l : snapshot()) {
        if (l.level == level && l.message == message) return true;
    }
    return false;
}

size_t TestLogCapture::count() { return snapshot().size(); }

int TestLogCapture::count(i32 level, const std::string& text) {
    int n = 0;
    for (const Line& l : snapshot()) n += l.level == level && l.message.find(text) != std::string::npos;
    return n;
}

void TestLogCapture::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    lines_.clear();
}
