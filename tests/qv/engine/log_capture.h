// Collects the log lines written while it is alive (one capture at a time).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "qv/src/os/os_log.h"

struct LogCapture {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;

    static void sink(const LogRecord* r, void* user) {
        LogCapture* c = (LogCapture*)user;
        std::lock_guard<std::mutex> g(c->lock);
        c->lines.emplace_back(r->level, std::string(r->message, r->length));
    }
    LogCapture() { EXPECT_EQ(log_set_sink(sink, this), 1u); }
    ~LogCapture() { log_set_sink(nullptr, nullptr); }

    // Lines at that level containing text.
    int count(int level, const std::string& text) {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (auto& l : lines) n += l.first == level && l.second.find(text) != std::string::npos;
        return n;
    }
};
