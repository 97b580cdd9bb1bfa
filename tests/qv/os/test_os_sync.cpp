/*
 * Checks the handle pool and the locks, waits and wakes built on it through real threads. The pool
 * cases take slots, dirty and free them, then look at which slot the next allocation returns. The
 * blocking cases share one pattern: a helper thread enters a wait and sets an atomic flag once
 * past it, the test sleeps briefly to see the flag still unset, then unblocks the helper and polls
 * with test_eventually. The unblocking call has to come before the join, or the join would never
 * return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/eventually.h"

using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

TEST(OsHandlePool, ExhaustsAtCapacityAndReusesTheLastFreedSlotZeroFilled) {
    std::vector<OsHandle*> taken;
    // The bound is one past the capacity on purpose: a pool that handed out too many slots would
    // leave capacity + 1 entries in taken and fail the upper check below.
    for (int i = 0; i <= OS_HANDLE_POOL_CAPACITY; ++i) {
        OsHandle* h = os_handle_alloc(OS_HANDLE_MUTEX);
        if (!h) {
            break;
        }
        // Dirties both ends of the body, so the zero checks after reuse prove that the slot was
        // cleared and not merely untouched.
        h->body[0] = 0xAB;
        h->body[OS_HANDLE_BODY_BYTES - 1] = 0xCD;
        taken.push_back(h);
    }
    // Other tests may hold a few slots; everything else must be handed out, and no more.
    ASSERT_LE(taken.size(), (size_t)OS_HANDLE_POOL_CAPACITY);
    ASSERT_GE(taken.size(), (size_t)OS_HANDLE_POOL_CAPACITY - 16);
    EXPECT_EQ(os_handle_alloc(OS_HANDLE_MUTEX), nullptr);

    // Takes a slot from the middle. With the pool exhausted it is the one slot this test gives
    // back, so the next allocation has to return it, even for another kind.
    OsHandle* victim = taken[taken.size() / 2];
    os_handle_free(victim);
    EXPECT_EQ(victim->kind, 0u);
    OsHandle* again = os_handle_alloc(OS_HANDLE_SEMAPHORE);
    ASSERT_EQ(again, victim);
    EXPECT_EQ(again->kind, (u32)OS_HANDLE_SEMAPHORE);
    EXPECT_EQ(again->body[0], 0);
    EXPECT_EQ(again->body[OS_HANDLE_BODY_BYTES - 1], 0);

    // The victim is still listed in taken and was allocated again as a semaphore, so this loop
    // frees it exactly once along with the rest.
    for (OsHandle* h : taken) {
        os_handle_free(h);
    }
}

TEST(OsHandlePool, FreedSlotsComeBackLastInFirstOut) {
    OsHandle* a = os_handle_alloc(OS_HANDLE_MUTEX);
    OsHandle* b = os_handle_alloc(OS_HANDLE_MUTEX);
    OsHandle* c = os_handle_alloc(OS_HANDLE_MUTEX);
    ASSERT_TRUE(a && b && c);
    os_handle_free(a);
    os_handle_free(b);
    os_handle_free(c);
    OsHandle* first = os_handle_alloc(OS_HANDLE_MUTEX);
    OsHandle* second = os_handle_alloc(OS_HANDLE_MUTEX);
    OsHandle* third = os_handle_alloc(OS_HANDLE_MUTEX);
    // The slots were freed in the order a, b, c, so c lies on top of the free list and comes out
    // first. slot_returns_to_pool in the thread tests depends on this order.
    EXPECT_EQ(first, c);
    EXPECT_EQ(second, b);
    EXPECT_EQ(third, a);
    os_handle_free(first);
    os_handle_free(second);
    os_handle_free(third);
}

TEST(OsSync, EveryOperationAcceptsNull) {
    os_handle_free(nullptr);
    os_mutex_lock(nullptr);
    os_mutex_unlock(nullptr);
    os_mutex_destroy(nullptr);
    os_semaphore_post(nullptr);
    os_semaphore_wait(nullptr);
    os_semaphore_destroy(nullptr);
    os_rwlock_lock_shared(nullptr);
    os_rwlock_unlock_shared(nullptr);
    os_rwlock_lock_exclusive(nullptr);
    os_rwlock_unlock_exclusive(nullptr);
    os_rwlock_destroy(nullptr);
    os_cond_signal(nullptr);
    os_cond_broadcast(nullptr);
    os_cond_destroy(nullptr);
    os_barrier_wait(nullptr);
    os_barrier_destroy(nullptr);
    os_address_wait(nullptr, 0);
    os_address_wake_all(nullptr);
    // For the timed wait, 0 is also the result of a timeout, so a null address reads as "not
    // woken".
    EXPECT_EQ(os_address_wait_timeout(nullptr, 0, 1000), 0u);
    EXPECT_EQ(os_barrier_create(0), nullptr);

    OsCond* c = os_cond_create();
    OsHandle* m = os_mutex_create();
    // A timeout of 0 means wait without limit when both arguments are valid, so these two calls
    // come back only because one argument is null.
    EXPECT_EQ(os_cond_wait(nullptr, m, 0), 0u);
    EXPECT_EQ(os_cond_wait(c, nullptr, 0), 0u);
    os_cond_destroy(c);
    os_mutex_destroy(m);
}

TEST(OsMutex, IsReentrantAndExcludesOtherThreads) {
    OsHandle* m = os_mutex_create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, (u32)OS_HANDLE_MUTEX);
    os_mutex_lock(m);
    os_mutex_lock(m);  // the owner may enter again
    os_mutex_unlock(m);
    os_mutex_unlock(m);

    // Unsynchronised read-modify-write under the mutex: any lost update shows a broken lock.
    u64 counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                os_mutex_lock(m);
                // Load and store are separate statements so that two threads inside the lock
                // together could both read the same value and lose an increment. With exclusion
                // intact, 4 threads times 20000 rounds give 80000.
                u64 v = counter;
                counter = v + 1;
                os_mutex_unlock(m);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 80000u);
    os_mutex_destroy(m);
}

TEST(OsSemaphore, CountsPostsAndBlocksAtZero) {
    struct Case {
        i32 initial;
        int free_waits;  // waits that pass before one more blocks
    };
    // With an initial count of 2, two waits pass on this thread and the third, on the waiter,
    // blocks. With 0 the first wait already blocks.
    for (Case c : {Case{0, 0}, Case{2, 2}}) {
        OsHandle* s = os_semaphore_create(c.initial);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < c.free_waits; ++i) {
            os_semaphore_wait(s);
        }
        std::atomic<int> passed{0};
        std::thread waiter([&] {
            os_semaphore_wait(s);
            passed = 1;
        });
        // Gives the waiter time to reach its wait. No post has happened yet, so passed must still
        // be 0 however slowly the thread starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(passed.load(), 0) << "initial " << c.initial << ": a wait passed at count 0";
        os_semaphore_post(s);
        EXPECT_TRUE(test_eventually([&] { return passed.load() == 1; })) << "initial " << c.initial;
        waiter.join();
        os_semaphore_destroy(s);
    }
}

TEST(OsRwLock, ReadersShareAndAWriterWaitsForThem) {
    OsRwLock* l = os_rwlock_create();
    ASSERT_NE(l, nullptr);
    // This shared hold lasts through both phases: the second reader has to get in beside it, and
    // the writer has to stay out until it is dropped.
    os_rwlock_lock_shared(l);
    std::atomic<int> reader_in{0};
    std::atomic<int> writer_in{0};
    std::thread reader([&] {
        os_rwlock_lock_shared(l);
        reader_in = 1;
        os_rwlock_unlock_shared(l);
    });
    EXPECT_TRUE(test_eventually([&] { return reader_in.load() == 1; })) << "a second reader was blocked";
    reader.join();

    std::thread writer([&] {
        os_rwlock_lock_exclusive(l);
        writer_in = 1;
        os_rwlock_unlock_exclusive(l);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(writer_in.load(), 0) << "the writer entered while a reader held the lock";
    // Drops the last shared hold, which is what lets the writer in.
    os_rwlock_unlock_shared(l);
    EXPECT_TRUE(test_eventually([&] { return writer_in.load() == 1; }));
    writer.join();
    os_rwlock_destroy(l);
}

TEST(OsCond, TimeoutsTruncateToWholeMilliseconds) {
    OsCond* c = os_cond_create();
    OsHandle* m = os_mutex_create();
    ASSERT_TRUE(c && m);
    os_mutex_lock(m);

    EXPECT_EQ(os_cond_wait(c, m, 999), 0u);  // under one millisecond: no wait at all

    auto t0 = Clock::now();
    // 1000 microseconds is the smallest timeout that becomes a real wait, of 1 ms. No thread
    // signals c, so the result is 0 for a timeout. The 0.9 bound leaves a little room for clock
    // differences.
    EXPECT_EQ(os_cond_wait(c, m, 1000), 0u);
    EXPECT_GE(ms_since(t0), 0.9);

    // The mutex is held again on return: another thread cannot take it.
    std::atomic<int> taken{0};
    std::thread other([&] {
        os_mutex_lock(m);
        taken = 1;
        os_mutex_unlock(m);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(taken.load(), 0);
    // The other thread is blocked on m, so the unlock has to precede the join.
    os_mutex_unlock(m);
    other.join();

    os_cond_destroy(c);
    os_mutex_destroy(m);
}

TEST(OsCond, SignalWakesAnUnboundedWait) {
    OsCond* c = os_cond_create();
    OsHandle* m = os_mutex_create();
    bool ready = false;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Setting ready under the mutex closes the gap between the waiter's test of ready and its
        // sleep: the waiter holds m until os_cond_wait gives it up, so the broadcast cannot fall
        // in between.
        os_mutex_lock(m);
        ready = true;
        os_mutex_unlock(m);
        os_cond_broadcast(c);
    });
    os_mutex_lock(m);
    // Starts at 1 because the loop may not run at all: if the signaller sets ready before this
    // thread gets the mutex, there is no wait whose result could be stored.
    b32 woken = 1;
    while (!ready) {
        woken = os_cond_wait(c, m, 0);
    }
    os_mutex_unlock(m);
    signaller.join();
    EXPECT_EQ(woken, 1u);
    os_cond_destroy(c);
    os_mutex_destroy(m);
}

TEST(OsBarrier, ReleasesAllThreadsTogether) {
    const u32 n = 4;
    OsBarrier* b = os_barrier_create(n);
    ASSERT_NE(b, nullptr);
    std::atomic<u32> arrived{0};
    std::atomic<u32> saw_all{0};
    std::vector<std::thread> threads;
    for (u32 i = 0; i < n; ++i) {
        threads.emplace_back([&] {
            arrived.fetch_add(1);
            os_barrier_wait(b);
            // Each thread adds itself before it waits, so past the barrier the count must be 4. A
            // thread let through early could read 1, 2 or 3 and would be missing from saw_all.
            if (arrived.load() == n) {
                saw_all.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(saw_all.load(), n);
    os_barrier_destroy(b);
}

TEST(OsAddressWait, TimeoutIsAtLeastOneMillisecond) {
    u32 word = 7;
    // Both values are raised to a wait of about 1 ms, unlike os_cond_wait, where 999 microseconds
    // means no wait. The word equals the expected 7 and no thread wakes it, so the calls run into
    // their timeout and return 0.
    for (u64 timeout_us : {(u64)0, (u64)999}) {
        auto t0 = Clock::now();
        EXPECT_EQ(os_address_wait_timeout(&word, 7, timeout_us), 0u) << timeout_us;
        EXPECT_GE(ms_since(t0), 0.9) << timeout_us;
    }
    // A word that already differs returns 1 without sleeping.
    EXPECT_EQ(os_address_wait_timeout(&word, 8, 1000000), 1u);
    // This wait has no timeout and no waker. It returns only because 7 differs from the expected
    // 8.
    os_address_wait(&word, 8);  // returns at once
}

TEST(OsAddressWait, WakeAllReleasesEveryWaiter) {
    std::atomic<u32> word{0};
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // The word is read again after each return, so a wake without a change just leads back
            // to sleep.
            while (word.load() == 0) {
                os_address_wait(&word, 0);
            }
            done.fetch_add(1);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done.load(), 0);
    // The store must come before the wake. A waiter caught between its load and its wait then
    // finds 1 instead of the expected 0 and does not sleep; a wake sent first could let it read 0
    // and sleep with no further wake coming.
    word.store(1);
    os_address_wake_all(&word);
    EXPECT_TRUE(test_eventually([&] { return done.load() == 3; }));
    for (auto& t : waiters) {
        t.join();
    }
}
