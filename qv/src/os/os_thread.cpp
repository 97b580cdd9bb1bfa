#include "qv/src/os/os_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/os_app.h"
#include "qv/src/os/os_vmem.h"

// Messages (exact texts).
#define OS_THREAD_MSG_SET_PLACEMENT_LOGICAL_INDEX \
    "os_thread_set_placement: logical index % is past the processor count %"

static_assert(sizeof(pthread_t) == sizeof(u64), "pthread_t is stored as u64");

// Stack kept in reserve for handling a stack overflow: the crash handler runs on it.
#define OS_THREAD_STACK_GUARANTEE 65536u

// ---------------------------------------------------------------------------
// Threads

static OsThread* thread_of(OsHandle* h) { return os_handle_body<OsThread>(h); }

// Drops one reference; the last one returns the slot to the pool.
static void thread_drop_ref(OsHandle* h) {
    OsThread* t = thread_of(h);
    if (atomic_sub_fetch(&t->refs, 1) == 0) {
        os_handle_free(h);
    }
}

static void* thread_trampoline(void* arg) {
    OsHandle* h = (OsHandle*)arg;
    OsThread* t = thread_of(h);

    // An alternate signal stack lets the crash handler report an overflow of this thread's stack.
    void* alt = os_mem_alloc(OS_THREAD_STACK_GUARANTEE);
    if (alt) {
        stack_t ss = {};
        ss.ss_sp = alt;
        ss.ss_size = OS_THREAD_STACK_GUARANTEE;
        if (sigaltstack(&ss, nullptr) != 0) {
            os_mem_release(alt, OS_THREAD_STACK_GUARANTEE);
            alt = nullptr;
        }
    }

    t->entry(t->user_data);

    if (alt) {
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        os_mem_release(alt, OS_THREAD_STACK_GUARANTEE);
    }
    thread_drop_ref(h);
    return nullptr;
}

OsHandle* os_thread_create(OsThreadEntry entry, void* user_data) {
    OsHandle* h = os_handle_alloc(OS_HANDLE_THREAD);
    if (!h) {
        return nullptr;
    }
    OsThread* t = thread_of(h);
    t->entry = entry;
    t->user_data = user_data;
    t->refs = 2;
    pthread_t pt;
    if (pthread_create(&pt, nullptr, thread_trampoline, h) != 0) {
        os_handle_free(h);
        return nullptr;
    }
    // The thread never reads these two fields; only the creator's join and detach do.
    memcpy(&t->handle, &pt, sizeof pt);
    t->has_handle = 1;
    return h;
}

static pthread_t pthread_of(const OsThread* t) {
    pthread_t pt;
    memcpy(&pt, &t->handle, sizeof pt);
    return pt;
}

b32 os_thread_join(OsHandle* thread, u64 timeout_us) {
    if (!thread) {
        return 0;
    }
    OsThread* t = thread_of(thread);
    if (!t->has_handle) {
        return 0;
    }
    pthread_t pt = pthread_of(t);
    int rc;
    if (timeout_us == 0) {
        rc = pthread_join(pt, nullptr);
    } else {
        u64 ms = timeout_us / 1000;
        if (ms == 0) {
            rc = pthread_tryjoin_np(pt, nullptr);
        } else {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            u64 ns = (u64)now.tv_nsec + (ms % 1000) * 1000000ull;
            timespec deadline;
            deadline.tv_sec = now.tv_sec + (time_t)(ms / 1000) + (time_t)(ns / 1000000000ull);
            deadline.tv_nsec = (long)(ns % 1000000000ull);
            rc = pthread_clockjoin_np(pt, nullptr, CLOCK_MONOTONIC, &deadline);
        }
    }
    if (rc != 0) {
        return 0;
    }
    t->has_handle = 0;
    thread_drop_ref(thread);
    return 1;
}

void os_thread_detach(OsHandle* thread) {
    if (!thread) {
        return;
    }
    OsThread* t = thread_of(thread);
    if (t->has_handle) {
        pthread_detach(pthread_of(t));
        t->has_handle = 0;
    }
    thread_drop_ref(thread);
}

void os_thread_release(OsHandle* thread) {
    if (thread) {
        thread_drop_ref(thread);
    }
}

void os_thread_set_name(OsHandle* thread, const char* name) {
    if (!thread || !name) {
        return;
    }
    OsThread* t = thread_of(thread);
    if (!t->has_handle) {
        return;
    }
    // The kernel keeps 15 bytes; cut before a continuation byte so the name stays valid UTF-8.
    char cut[16];
    u32 n = (u32)strnlen(name, 15);
    if (name[n] != 0) {
        while (n > 0 && ((u8)name[n] & 0xC0) == 0x80) {
            n--;
        }
    }
    memcpy(cut, name, n);
    cut[n] = 0;
    pthread_setname_np(pthread_of(t), cut);
}

void os_thread_set_priority(i32 level) {
    // "Normal" is the process's own niceness (its main thread's), "above normal" one step better.
    errno = 0;
    int base = getpriority(PRIO_PROCESS, (id_t)getpid());
    if (base == -1 && errno != 0) {
        base = 0;
    }
    int nice_value = level == 1 ? base - 1 : base;
    setpriority(PRIO_PROCESS, (id_t)gettid(), nice_value);
}

u32 os_thread_id() { return (u32)gettid(); }

// ---------------------------------------------------------------------------
// Placement

static OsPlacementSource g_placement_source;

// The calling thread's placement as this layer applied it: there is no system query for an ideal
// processor or a per-thread throttling state here, so the layer remembers what it set.
struct ThreadPlacementState {
    b32 original_saved;
    cpu_set_t original;  // affinity before the first placement, what "no CPU sets" restores
    u32 cpu_set_count;
    u32 ideal;
    u32 ideal_known;
    u32 throttling_off;
};
static thread_local ThreadPlacementState t_placement;

void os_thread_set_placement_source(const OsPlacementSource* source) {
    if (source) {
        g_placement_source = *source;
    } else {
        memset(&g_placement_source, 0, sizeof g_placement_source);
    }
}

static u32 placement_lp_count() {
    return g_placement_source.lp_count ? g_placement_source.lp_count(g_placement_source.user) : 0;
}

b32 os_thread_set_placement(const u32* logical_indices, u32 count, u32 ideal) {
    const u32 lp_count = placement_lp_count();
    b32 ok = 1;

    // (1) The selected CPU sets become the thread's affinity.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    u32 selected = 0;
    for (u32 i = 0; i < count; i++) {
        QV_ASSERT_MSG(logical_indices[i] < lp_count, OS_THREAD_MSG_SET_PLACEMENT_LOGICAL_INDEX, logical_indices[i],
                      lp_count);
        u32 processor = 0;
        u32 id = 0;
        g_placement_source.lp_get(g_placement_source.user, logical_indices[i], &processor, &id);
        if (id == 0 || processor >= CPU_SETSIZE) {
            continue;
        }
        CPU_SET(processor, &mask);
        selected++;
    }
    if (selected > 0) {
        if (!t_placement.original_saved) {
            t_placement.original_saved = sched_getaffinity(0, sizeof(cpu_set_t), &t_placement.original) == 0;
        }
        if (sched_setaffinity(0, sizeof mask, &mask) == 0) {
            t_placement.cpu_set_count = selected;
        } else {
            ok = 0;
        }
    }

    // (2) The scheduler here takes no per-thread processor preference; the ideal processor is
    // recorded so that a save and restore carry it, and counts as applied.
    if (ideal < lp_count) {
        u32 processor = 0;
        u32 id = 0;
        g_placement_source.lp_get(g_placement_source.user, ideal, &processor, &id);
        t_placement.ideal = processor;
        t_placement.ideal_known = 1;
    }

    // (3) No per-thread execution-speed throttling exists here to switch off; recorded as off.
    t_placement.throttling_off = 1;
    return ok;
}

OsThreadPlacement* os_thread_placement_save(OsThreadPlacement* out) {
    out->cpu_set_count = t_placement.cpu_set_count;
    out->ideal = t_placement.ideal;
    out->ideal_known = t_placement.ideal_known;
    out->throttling_off = t_placement.throttling_off;
    return out;
}

b32 os_thread_placement_restore(const OsThreadPlacement* saved) {
    b32 result = 1;
    if (t_placement.cpu_set_count > 0 && t_placement.original_saved) {
        result = sched_setaffinity(0, sizeof(cpu_set_t), &t_placement.original) == 0;
        if (result) {
            t_placement.cpu_set_count = 0;
        }
    }
    if (saved && saved->ideal_known) {
        t_placement.ideal = saved->ideal;
        t_placement.ideal_known = 1;
    }
    if (saved && !saved->throttling_off) {
        t_placement.throttling_off = 0;
    }
    return result;
}

void os_abort() { abort(); }

// ---------------------------------------------------------------------------
// Clocks

static u64 g_tsc_base;
static f64 g_ns_per_tsc;
static u32 g_clock_ready;
static pthread_once_t g_clock_once = PTHREAD_ONCE_INIT;

static u64 monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

// The monotonic clock stands for the performance counter: 1e9 ticks per second.
static void clock_calibrate() {
    const u64 freq = 1000000000ull;
    u64 q0 = monotonic_ns();
    u64 t0 = __rdtsc();
    u64 q1 = q0;
    while (q1 < q0 + freq / 1000) {
        q1 = monotonic_ns();
    }
    u64 t1 = __rdtsc();
    f64 ticks_per_second = (f64)(t1 - t0) * (f64)freq / (f64)(q1 - q0);
    g_ns_per_tsc = 1e9 / ticks_per_second;
    g_tsc_base = __rdtsc();
    atomic_store_release(&g_clock_ready, 1u);
}

void os_time_calibrate() { pthread_once(&g_clock_once, clock_calibrate); }

u64 os_time_ns() {
    if (!atomic_load_acquire(&g_clock_ready)) [[unlikely]] {
        os_time_calibrate();
    }
    u64 t = __rdtsc();
    // Counters of different cores may differ by a few ticks right after calibration.
    if (t < g_tsc_base) {
        return 0;
    }
    return (u64)((f64)(t - g_tsc_base) * g_ns_per_tsc);
}

u64 os_time_diff_ns(u64 now, u64 then) { return now > then ? now - then : 1; }

f64 os_ns_to_ms(u64 ns) { return (f64)ns * 1e-6; }
f64 os_ns_to_us(u64 ns) { return (f64)ns * 0.001; }
f64 os_ns_to_f64(u64 v) { return (f64)v; }

u64 os_wall_clock_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (u64)ts.tv_sec * 1000ull + (u64)ts.tv_nsec / 1000000ull;
}

// ---------------------------------------------------------------------------
// Sleep: an absolute deadline on the monotonic clock, so that a signal does not
// cut the sleep short and a resumed sleep does not drift.

void os_sleep_us(u64 us) {
    if (us == 0) {
        return;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    u64 ns = (u64)now.tv_nsec + (us % 1000000ull) * 1000ull;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + (time_t)(us / 1000000ull) + (time_t)(ns / 1000000000ull);
    deadline.tv_nsec = (long)(ns % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// ---------------------------------------------------------------------------
// Console: the signal handler only writes the event into a pipe; a service
// thread reads it and calls the callback outside signal context.

static OsConsoleCtrlCallback g_console_callback;
static int g_console_pipe[2] = {-1, -1};
static pthread_once_t g_console_once = PTHREAD_ONCE_INIT;
static b32 g_console_ready;

static void console_signal_handler(int sig) {
    int saved = errno;
    // The reason is taken here, in the handler, as SIGTERM's is: a SIGTERM right behind it must
    // not pass it while the callback waits for the service thread.
    os_terminate_flag_interrupt();
    u8 event = sig == SIGINT ? 0 : 1;
    ssize_t w = write(g_console_pipe[1], &event, 1);
    (void)w;
    errno = saved;
}

static void* console_thread_main(void*) {
    pthread_setname_np(pthread_self(), "Console");
    // The one thread that may take the stop signals once os_console_take_stop_signals ran.
    sigset_t stop;
    os_stop_signals_fill(&stop);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    for (;;) {
        u8 event = 0;
        ssize_t r = read(g_console_pipe[0], &event, 1);
        if (r == 1) {
            OsConsoleCtrlCallback cb = atomic_load_acquire(&g_console_callback);
            if (cb) {
                cb(event);
            }
        } else if (r == 0 || (r < 0 && errno != EINTR)) {
            return nullptr;
        }
    }
}

static void console_start() {
    if (pipe2(g_console_pipe, O_CLOEXEC) != 0) {
        return;
    }
    // A full pipe must never block the signal handler; extra events are dropped then.
    fcntl(g_console_pipe[1], F_SETFL, fcntl(g_console_pipe[1], F_GETFL) | O_NONBLOCK);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t pt;
    if (pthread_create(&pt, &attr, console_thread_main, nullptr) == 0) {
        g_console_ready = 1;
    } else {
        close(g_console_pipe[0]);
        close(g_console_pipe[1]);
        g_console_pipe[0] = g_console_pipe[1] = -1;
    }
    pthread_attr_destroy(&attr);
}

b32 os_console_take_stop_signals() {
    pthread_once(&g_console_once, console_start);
    if (!g_console_ready) return 0;
    sigset_t stop;
    os_stop_signals_fill(&stop);
    return pthread_sigmask(SIG_BLOCK, &stop, nullptr) == 0;
}

b32 os_set_console_ctrl_handler(OsConsoleCtrlCallback callback) {
    struct sigaction sa = {};
    os_stop_signals_fill(&sa.sa_mask);  // no stop signal's handler runs inside this one
    if (callback) {
        pthread_once(&g_console_once, console_start);
        if (!g_console_ready) {
            return 0;
        }
        atomic_store_release(&g_console_callback, callback);
        sa.sa_handler = console_signal_handler;
        sa.sa_flags = SA_RESTART;
    } else {
        atomic_store_release(&g_console_callback, nullptr);
        sa.sa_handler = SIG_DFL;
    }
    b32 ok = sigaction(SIGINT, &sa, nullptr) == 0;
    ok = (sigaction(SIGQUIT, &sa, nullptr) == 0) && ok;
    return ok;
}
