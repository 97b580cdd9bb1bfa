// Test support: a bounded wait for something another thread or process brings about.
//
//   EXPECT_TRUE(test_eventually([&] { return done.load(); }));
#pragma once

#include <chrono>
#include <thread>

// 1 once pred holds, polled every millisecond for about timeout_ms; then one last look.
template <typename F>
bool test_eventually(F pred, int timeout_ms = 2000) {
    for (int i = 0; i < timeout_ms; ++i) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}
