#include "qv/src/os/os_log_expect.h"

// Messages (exact texts).
#define OS_LOG_EXPECT_MSG_ERRORS_BEGIN_WINDOW_ALREADY "log_expect_errors_begin: a window is already open on this lane"
#define OS_LOG_EXPECT_MSG_ERRORS_END_NO_WINDOW "log_expect_errors_end: no window is open on this lane"

struct LogExpectWindow {
    u32 open;
    u32 count;
};

static thread_local LogExpectWindow t_window;

void log_expect_errors_begin() {
    QV_ASSERT_MSG(!t_window.open, OS_LOG_EXPECT_MSG_ERRORS_BEGIN_WINDOW_ALREADY);
    t_window.open = 1;
    t_window.count = 0;
}

b32 log_expect_errors_note() {
    if (!t_window.open) {
        return 0;
    }
    ++t_window.count;
    return 1;
}

u32 log_expect_errors_end() {
    QV_ASSERT_MSG(t_window.open, OS_LOG_EXPECT_MSG_ERRORS_END_NO_WINDOW);
    const u32 n = t_window.count;
    t_window.open = 0;
    t_window.count = 0;
    return n;
}

b32 log_expect_errors_reset() {
    const b32 was_open = t_window.open;
    t_window.open = 0;
    t_window.count = 0;
    return was_open;
}
