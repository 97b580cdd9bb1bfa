#include "qv/src/os/os_app.h"

#include <signal.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"

static i32* volatile g_terminate_flag;
static volatile i32 g_terminate_value = 1;
static volatile i32 g_hangup_value = 1;
static volatile i32 g_interrupt_value;

// The first reason to end the run stands: each signal stores its own inside its handler, so a
// SIGTERM a moment after a Ctrl+C (as a closing terminal sends them) leaves the Ctrl+C's.
static void terminate_flag_store(i32 value) {
    i32* flag = g_terminate_flag;
    i32 none = 0;
    if (flag && value) atomic_cas_seq_cst(flag, &none, value);
}

static void terminate_signal_handler(int sig) {
    terminate_flag_store(sig == SIGHUP ? g_hangup_value : g_terminate_value);
}

void os_terminate_flag_interrupt() { terminate_flag_store(g_interrupt_value); }

void os_stop_signals_fill(void* set) {
    static const int k_stop[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    sigset_t* out = (sigset_t*)set;
    sigemptyset(out);
    for (int sig : k_stop) sigaddset(out, sig);
}

b32 os_set_terminate_flag(i32* flag, i32 value, i32 hangup_value, i32 interrupt_value) {
    struct sigaction sa = {};
    // No stop signal's handler runs inside another's: a SIGTERM arriving while Ctrl+C's handler
    // runs waits until that one has taken its reason.
    os_stop_signals_fill(&sa.sa_mask);
    g_terminate_value = value;
    g_hangup_value = hangup_value ? hangup_value : value;
    g_interrupt_value = flag ? interrupt_value : 0;
    g_terminate_flag = flag;
    if (flag) {
        sa.sa_handler = terminate_signal_handler;
        sa.sa_flags = SA_RESTART;
    } else {
        sa.sa_handler = SIG_DFL;
    }
    const b32 term = sigaction(SIGTERM, &sa, nullptr) == 0;
    return sigaction(SIGHUP, &sa, nullptr) == 0 && term;
}

void os_exit_process(i32 code) { _exit(code); }

void os_frame_end() {}

b32 os_is_touch_device() { return 0; }
