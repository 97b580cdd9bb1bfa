/*
 * Exercises threads, thread names, clocks, CPU placement and console signals against the values
 * the system itself reports. The thread cases run gate_body on a Gate, which keeps a thread alive
 * until the test sets release, so the test decides which side ends first. A thread slot is held by
 * two references, the creator's and the running thread's, and slot_returns_to_pool observes when
 * the last one is gone. Placement is tried on short-lived threads and default signal actions in
 * child processes, which keeps their effects away from the test's own thread and process.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/eventually.h"

using Clock = std::chrono::steady_clock;

// A thread body that records its thread id and then waits for `release`.
struct Gate {
    // Written after tid, so a test that sees started as 1 can rely on the id being recorded.
    std::atomic<int> started{0};
    std::atomic<int> release{0};
    std::atomic<u32> tid{0};
    // The body's last write to the Gate. The Gate lives on the test's stack, so a test must not
    // return before its thread has got this far.
    std::atomic<int> finished{0};
};

static void gate_body(void* user) {
    Gate* g = (Gate*)user;
    g->tid = os_thread_id();
    g->started = 1;
    // Polls every 200 microseconds. If release was set before the thread was created, the loop is
    // skipped and the body runs straight through.
    while (!g->release.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g->finished = 1;
}

// Waits (bounded) until `slot` is back on the pool's free list: it then is the next slot handed out.
static bool slot_returns_to_pool(OsHandle* slot) {
    // The pool is last in, first out. Each probe puts its slot back on top, and when the thread
    // frees the watched slot that one lands above it, so the next probe gets it. If the slot is
    // still in use, the probe sees another address and tries again.
    return test_eventually([&] {
        OsHandle* h = os_handle_alloc(OS_HANDLE_MUTEX);
        bool same = h == slot;
        os_handle_free(h);
        return same;
    });
}

TEST(OsThread, RunsTheEntryAndJoins) {
    Gate g;
    g.release = 1;
    OsHandle* t = os_thread_create(gate_body, &g);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, (u32)OS_HANDLE_THREAD);
    // A timeout of 0 waits without limit: the thread may not even have started when this is
    // called.
    EXPECT_EQ(os_thread_join(t, 0), 1u);
    EXPECT_EQ(g.finished.load(), 1);
    EXPECT_NE(g.tid.load(), 0u);
    EXPECT_NE(g.tid.load(), os_thread_id());
    EXPECT_EQ(os_thread_id(), (u32)gettid());
    EXPECT_EQ(os_thread_join(nullptr, 0), 0u);
}

TEST(OsThread, ShortJoinPollsOnceAndCanBeRetried) {
    Gate g;
    OsHandle* t = os_thread_create(gate_body, &g);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(test_eventually([&] { return g.started.load() == 1; }));
    EXPECT_EQ(os_thread_join(t, 500), 0u);   // under 1 ms: one look
    EXPECT_EQ(os_thread_join(t, 2000), 0u);  // 2 ms: still running
    g.release = 1;
    // The two timed-out joins above returned 0 and kept the creator's reference, so the handle is
    // still valid here. This successful join uses it up; afterwards t serves only as an address to
    // compare.
    EXPECT_EQ(os_thread_join(t, 0), 1u);
    EXPECT_TRUE(slot_returns_to_pool(t)) << "the joiner's reference was the last one";
}

TEST(OsThread, DetachFreesTheSlotWhicheverSideEndsLast) {
    // Finished before the detach: the detach drops the last reference.
    Gate early;
    early.release = 1;
    OsHandle* a = os_thread_create(gate_body, &early);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(test_eventually([&] { return early.finished.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the trampoline drop its reference
    os_thread_detach(a);
    EXPECT_TRUE(slot_returns_to_pool(a));

    // Detached while running: the thread frees its own slot when it ends.
    Gate late;
    OsHandle* b = os_thread_create(gate_body, &late);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(test_eventually([&] { return late.started.load() == 1; }));
    os_thread_detach(b);
    late.release = 1;
    // Also keeps late alive long enough: the slot comes back only after gate_body has returned, so
    // the detached thread no longer uses this stack object.
    EXPECT_TRUE(slot_returns_to_pool(b));
}

TEST(OsThread, ReleaseDropsOneReference) {
    Gate g;
    OsHandle* t = os_thread_create(gate_body, &g);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(test_eventually([&] { return g.started.load() == 1; }));
    pthread_t pt;
    // The pthread handle is copied out first, because once the references are gone the slot can be
    // cleared and given to someone else.
    memcpy(&pt, &os_handle_body<OsThread>(t)->handle, sizeof pt);
    os_thread_release(t);  // the creator's reference; the thread still holds one
    // A freed slot has kind 0, so a kind that is still the thread kind shows that one reference
    // remains.
    EXPECT_EQ(t->kind, (u32)OS_HANDLE_THREAD);
    g.release = 1;
    EXPECT_TRUE(slot_returns_to_pool(t));
    pthread_join(pt, nullptr);  // release closes nothing: reap the thread here
}

TEST(OsThread, NamesAreCutToTheSystemLimitAtACharacterBoundary) {
    struct Case {
        const char* name;
        const char* applied;
    };
    // Linux keeps at most 15 bytes of a thread name plus the terminator. The second name is 21
    // bytes and is cut after 15. In the third the two-byte character ends at byte 11, so only the
    // "!" in position 16 is lost. In the last, 14 bytes come before a two-byte character, and the
    // result is 14 bytes long.
    const Case cases[] = {
        {"Resolver", "Resolver"},
        {"Thread 12345678901234", "Thread 12345678"},
        {"Network-w\xC3\xB6rker!", "Network-w\xC3\xB6rker"},
        // Byte 15 would split the two-byte "\xC3\xA9": the cut goes before it.
        {"Audio mixer 00\xC3\xA9", "Audio mixer 00"},
    };
    for (const Case& c : cases) {
        Gate g;
        OsHandle* t = os_thread_create(gate_body, &g);
        ASSERT_NE(t, nullptr);
        os_thread_set_name(t, c.name);
        pthread_t pt;
        memcpy(&pt, &os_handle_body<OsThread>(t)->handle, sizeof pt);
        char got[32] = {};
        ASSERT_EQ(pthread_getname_np(pt, got, sizeof got), 0);
        EXPECT_STREQ(got, c.applied) << c.name;
        // The thread is held until its name has been read, since the name can only be queried
        // while it exists.
        g.release = 1;
        os_thread_join(t, 0);
    }
    os_thread_set_name(nullptr, "x");
}

TEST(OsClock, TimeDiffNeverZeroNorWraps) {
    struct Case {
        u64 now, then, want;
    };
    // For 4 and 5 a plain unsigned subtraction would give 2^64 - 1, and for 5 and 5 it would give
    // 0; both come out as 1. The result can therefore be used as a divisor.
    for (Case c : {Case{5, 5, 1}, Case{4, 5, 1}, Case{7, 5, 2}, Case{0, ~0ull, 1}}) {
        EXPECT_EQ(os_time_diff_ns(c.now, c.then), c.want) << c.now << " - " << c.then;
    }
}

TEST(OsClock, ConversionsAreUnsigned) {
    EXPECT_DOUBLE_EQ(os_ns_to_ms(2500000), 2.5);
    EXPECT_DOUBLE_EQ(os_ns_to_us(1500), 1.5);
    // As a signed value 1 << 63 would turn negative. 2^63 is a power of two and exact in a double,
    // so the comparison needs no slack. In the same way ~0 taken as signed would be -1 and fail
    // the check below.
    EXPECT_DOUBLE_EQ(os_ns_to_f64(1ull << 63), 9223372036854775808.0);
    EXPECT_GT(os_ns_to_ms(~0ull), 0.0);
}

TEST(OsClock, MonotonicClockFollowsTheSystemClock) {
    os_time_calibrate();
    // The reference clock is read outside the two os_time_ns calls, so its interval encloses the
    // measured one.
    timespec a;
    clock_gettime(CLOCK_MONOTONIC, &a);
    u64 t0 = os_time_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    u64 t1 = os_time_ns();
    timespec b;
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The nanosecond part may be negative when a second boundary is crossed: 1 s and -980000000 ns
    // give 1000 - 980 = 20 ms.
    double ref_ms = (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) * 1e-6;
    double got_ms = os_ns_to_ms(os_time_diff_ns(t1, t0));
    EXPECT_GE(t1, t0);
    // The scale comes from a 1 ms calibration: a few percent of slack.
    EXPECT_NEAR(got_ms, ref_ms, ref_ms * 0.1 + 0.5);
}

TEST(OsClock, WallClockIsMillisecondsSince1970) {
    u64 ms = os_wall_clock_ms();
    u64 secs = (u64)time(nullptr);
    EXPECT_NEAR((double)(ms / 1000), (double)secs, 2.0);
}

TEST(OsSleep, SleepsAtLeastTheTimeAsked) {
    auto t0 = Clock::now();
    os_sleep_us(0);
    os_sleep_us(1500);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_GE(ms, 1.5);
}

// Placement over a table of the processors this process may use: entry i is the i-th allowed CPU.
struct AllowedCpus {
    std::vector<u32> cpus;
    // These are static functions with a void* argument because OsPlacementSource takes plain
    // function pointers; user carries the table.
    static u32 count(void* user) { return (u32)((AllowedCpus*)user)->cpus.size(); }
    static void get(void* user, u32 i, u32* processor, u32* id) {
        *processor = ((AllowedCpus*)user)->cpus[i];
        *id = *processor + 1;  // 0 would mean "no CPU set"
    }
};

TEST(OsThreadPlacement, PinsSavesAndRestores) {
    static AllowedCpus table;
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // Collects the processors in ascending order, so table positions and processor numbers can
    // differ: with processors 2 and 3 allowed, entry 0 is processor 2 with id 3.
    for (u32 c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) {
            table.cpus.push_back(c);
        }
    }
    OsPlacementSource src = {AllowedCpus::count, AllowedCpus::get, &table};
    os_thread_set_placement_source(&src);

    // On a fresh thread: count 0 with an ideal past the table only switches throttling off.
    std::thread([&] {
        // The ideal index equals the table size, one past the last entry, so no ideal processor is
        // recorded.
        EXPECT_EQ(os_thread_set_placement(nullptr, 0, (u32)table.cpus.size()), 1u);
        OsThreadPlacement p;
        os_thread_placement_save(&p);
        EXPECT_EQ(p.cpu_set_count, 0u);
        EXPECT_EQ(p.ideal_known, 0u);
        EXPECT_EQ(p.throttling_off, 1u);
    }).join();

    std::thread([&] {
        OsThreadPlacement before;
        os_thread_placement_save(&before);
        // Holds positions in the table, not processor numbers. The saved ideal below is the
        // processor number found at that position.
        u32 idx[] = {0};
        EXPECT_EQ(os_thread_set_placement(idx, 1, 0), 1u);
        cpu_set_t now;
        // Pid 0 means the calling thread, so this reads the mask of the fresh thread and not that
        // of the test's thread.
        sched_getaffinity(0, sizeof now, &now);
        EXPECT_EQ(CPU_COUNT(&now), 1);
        EXPECT_TRUE(CPU_ISSET(table.cpus[0], &now));
        OsThreadPlacement p;
        os_thread_placement_save(&p);
        EXPECT_EQ(p.cpu_set_count, 1u);
        EXPECT_EQ(p.ideal_known, 1u);
        EXPECT_EQ(p.ideal, table.cpus[0]);

        EXPECT_EQ(os_thread_placement_restore(&before), 1u);
        sched_getaffinity(0, sizeof now, &now);
        EXPECT_EQ(CPU_COUNT(&now), CPU_COUNT(&allowed));
        os_thread_placement_save(&p);
        EXPECT_EQ(p.cpu_set_count, 0u);
        EXPECT_EQ(p.throttling_off, 0u);  // handed back: it was not off at save time
    }).join();

    // The source is removed before src goes out of scope.
    os_thread_set_placement_source(nullptr);
}

static std::atomic<int> g_console_event{-1};
static void console_callback(u32 event) { g_console_event = (int)event; }

TEST(OsConsole, InterruptsReachTheCallbackOffTheSignalContext) {
    ASSERT_EQ(os_set_console_ctrl_handler(console_callback), 1u);
    struct Case {
        int sig;
        int event;
    };
    for (Case c : {Case{SIGINT, 0}, Case{SIGQUIT, 1}}) {
        // Resets to -1, which is no event number, so the value left by the previous signal cannot
        // satisfy the poll. The poll is needed because the callback does not run inside raise.
        g_console_event = -1;
        raise(c.sig);
        EXPECT_TRUE(test_eventually([&] { return g_console_event.load() == c.event; })) << c.sig;
    }
    ASSERT_EQ(os_set_console_ctrl_handler(nullptr), 1u);
}

TEST(OsConsoleDeathTest, OtherEventsAndARemovedHandlerKeepTheDefaultAction) {
    // EXPECT_EXIT runs the block in a child process. The _exit(0) is reached only if the signal
    // was swallowed, and then the check fails because the child was not killed by it.
    EXPECT_EXIT(
        {
            os_set_console_ctrl_handler(console_callback);
            raise(SIGTERM);  // the close event: not handled
            _exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EXIT(
        {
            os_set_console_ctrl_handler(console_callback);
            os_set_console_ctrl_handler(nullptr);
            raise(SIGINT);
            _exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}
