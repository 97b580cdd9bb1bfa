#include "qv/src/os/os_app.h"

#include <signal.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"

static i32* volatile g_terminate_flag;
static volatile i32 g_terminate_value = 1;

// The first reason to end the run stands: a SIGTERM after a Ctrl+C (or a closed window) leaves the
// flag as it was.
static void terminate_signal_handler(int) {
    i32* flag = g_terminate_flag;
    i32 none = 0;
    if (flag) atomic_cas_seq_cst(flag, &none, g_terminate_value);
}

b32 os_set_terminate_flag(i32* flag, i32 value) {
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    g_terminate_value = value;
    g_terminate_flag = flag;
    if (flag) {
        sa.sa_handler = terminate_signal_handler;
        sa.sa_flags = SA_RESTART;
    } else {
        sa.sa_handler = SIG_DFL;
    }
    return sigaction(SIGTERM, &sa, nullptr) == 0;
}

void os_exit_process(i32 code) { _exit(code); }

void os_frame_end() {}

b32 os_is_touch_device() { return 0; }
