/*
 * Implements the platform layer's locks and waits on top of pthreads and the futex system call.
 * Mutexes and semaphores take a slot from one static pool, while reader/writer locks, condition
 * variables and barriers each get their own allocation. A slot is cleared and tagged with its kind
 * when handed out, then the create function sets up the pthread objects inside its body.
 * Destroying runs the other way: pthread objects first, then the slot or memory. Timed condition
 * waits turn a duration into a deadline on the monotonic clock.
 */
#include "qv/src/os/os_sync.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/os_vmem.h"

// ---------------------------------------------------------------------------
// Pool

// Static storage, zero at start; the lock needs no start-up call, so objects
// can be made before the platform start-up has run.
static OsHandle g_pool[OS_HANDLE_POOL_CAPACITY];
// High-water mark: slots at or past this index were never handed out, and those below it are
// either live or on the free list.
static u32 g_pool_count;
static OsHandle* g_pool_free;
// Recursive so that code already holding os_handle_pool_lock can still call os_handle_alloc and
// os_handle_free, which take the same lock.
static pthread_mutex_t g_pool_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void os_handle_pool_lock() { pthread_mutex_lock(&g_pool_lock); }
void os_handle_pool_unlock() { pthread_mutex_unlock(&g_pool_lock); }

OsHandle* os_handle_alloc(u32 kind) {
    pthread_mutex_lock(&g_pool_lock);
    OsHandle* h = nullptr;
    if (g_pool_free) {
        h = g_pool_free;
        g_pool_free = h->next_free;
    } else if (g_pool_count < OS_HANDLE_POOL_CAPACITY) {
        h = &g_pool[g_pool_count++];
    }
    if (h) {
        // A recycled slot still carries its last record and free-list link. The kind has to be set
        // after this, or the clearing would erase it.
        memset((void*)h, 0, sizeof(OsHandle));
        h->kind = kind;
    }
    pthread_mutex_unlock(&g_pool_lock);
    return h;
}

void os_handle_free(OsHandle* handle) {
    if (!handle) {
        return;
    }
    // The release store makes the owner's teardown of the body visible to a thread that reads kind
    // as 0 with acquire order.
    atomic_store_release(&handle->kind, 0u);
    pthread_mutex_lock(&g_pool_lock);
    handle->next_free = g_pool_free;
    g_pool_free = handle;
    pthread_mutex_unlock(&g_pool_lock);
}

// ---------------------------------------------------------------------------
// Mutex and semaphore bodies

struct OsMutexBody {
    pthread_mutex_t mutex;
};

struct OsSemaphoreBody {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    i32 count;
};

// The layer's critical sections are re-entrant, and code written against them relies on it.
static void recursive_mutex_init(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Time-outs are measured on the monotonic clock so that wall-clock changes do not stretch them.
static void monotonic_cond_init(pthread_cond_t* c) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(c, &attr);
    pthread_condattr_destroy(&attr);
}

static timespec monotonic_deadline_ms(u64 ms) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Carries whole seconds out of the nanoseconds, since a tv_nsec of 1000000000 or more is
    // rejected as invalid. With tv_nsec 900000000 and ms 1250, ns is 1150000000, so the deadline
    // is two seconds up (one from ms, one carried) with tv_nsec 150000000.
    u64 ns = (u64)now.tv_nsec + (ms % 1000) * 1000000ull;
    timespec t;
    t.tv_sec = now.tv_sec + (time_t)(ms / 1000) + (time_t)(ns / 1000000000ull);
    t.tv_nsec = (long)(ns % 1000000000ull);
    return t;
}

static pthread_mutex_t* mutex_of(OsHandle* m) {
    return m ? &os_handle_body<OsMutexBody>(m)->mutex : nullptr;
}

OsHandle* os_mutex_create() {
    OsHandle* h = os_handle_alloc(OS_HANDLE_MUTEX);
    if (h) {
        recursive_mutex_init(mutex_of(h));
    }
    return h;
}

void os_mutex_lock(OsHandle* m) {
    if (m) {
        pthread_mutex_lock(mutex_of(m));
    }
}

void os_mutex_unlock(OsHandle* m) {
    if (m) {
        pthread_mutex_unlock(mutex_of(m));
    }
}

void os_mutex_destroy(OsHandle* m) {
    if (!m) {
        return;
    }
    // Must come before the slot is freed: from then on another thread may be given the slot and
    // clear it.
    pthread_mutex_destroy(mutex_of(m));
    os_handle_free(m);
}

OsHandle* os_semaphore_create(i32 initial) {
    OsHandle* h = os_handle_alloc(OS_HANDLE_SEMAPHORE);
    if (h) {
        OsSemaphoreBody* s = os_handle_body<OsSemaphoreBody>(h);
        recursive_mutex_init(&s->mutex);
        monotonic_cond_init(&s->cond);
        // Taken as given, negative values included: starting from -2, three posts are needed
        // before a waiter gets through.
        s->count = initial;
    }
    return h;
}

void os_semaphore_post(OsHandle* h) {
    if (!h) {
        return;
    }
    OsSemaphoreBody* s = os_handle_body<OsSemaphoreBody>(h);
    pthread_mutex_lock(&s->mutex);
    // Changed under the mutex, so a waiter that has just seen 0 is already asleep on the condition
    // when the signal comes.
    s->count++;
    pthread_mutex_unlock(&s->mutex);
    pthread_cond_signal(&s->cond);
}

void os_semaphore_wait(OsHandle* h) {
    if (!h) {
        return;
    }
    OsSemaphoreBody* s = os_handle_body<OsSemaphoreBody>(h);
    pthread_mutex_lock(&s->mutex);
    // A loop, because a wait can end without a post, or another thread may take the count before
    // this one has the mutex again.
    while (s->count <= 0) {
        pthread_cond_wait(&s->cond, &s->mutex);
    }
    s->count--;
    pthread_mutex_unlock(&s->mutex);
}

void os_semaphore_destroy(OsHandle* h) {
    if (!h) {
        return;
    }
    OsSemaphoreBody* s = os_handle_body<OsSemaphoreBody>(h);
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    os_handle_free(h);
}

// ---------------------------------------------------------------------------
// Reader/writer lock

struct OsRwLock {
    pthread_rwlock_t lock;
};

OsRwLock* os_rwlock_create() {
    OsRwLock* l = (OsRwLock*)os_mem_alloc(sizeof(OsRwLock));
    if (!l) {
        return nullptr;
    }
    if (pthread_rwlock_init(&l->lock, nullptr) != 0) {
        os_mem_release(l, sizeof(OsRwLock));
        return nullptr;
    }
    return l;
}

void os_rwlock_lock_shared(OsRwLock* l) {
    if (l) {
        pthread_rwlock_rdlock(&l->lock);
    }
}

void os_rwlock_unlock_shared(OsRwLock* l) {
    if (l) {
        pthread_rwlock_unlock(&l->lock);
    }
}

void os_rwlock_lock_exclusive(OsRwLock* l) {
    if (l) {
        pthread_rwlock_wrlock(&l->lock);
    }
}

void os_rwlock_unlock_exclusive(OsRwLock* l) {
    if (l) {
        pthread_rwlock_unlock(&l->lock);
    }
}

void os_rwlock_destroy(OsRwLock* l) {
    if (!l) {
        return;
    }
    pthread_rwlock_destroy(&l->lock);
    os_mem_release(l, sizeof(OsRwLock));
}

// ---------------------------------------------------------------------------
// Condition variable

struct OsCond {
    pthread_cond_t cond;
};

OsCond* os_cond_create() {
    OsCond* c = (OsCond*)os_mem_alloc(sizeof(OsCond));
    if (c) {
        monotonic_cond_init(&c->cond);
    }
    return c;
}

void os_cond_signal(OsCond* c) {
    if (c) {
        pthread_cond_signal(&c->cond);
    }
}

void os_cond_broadcast(OsCond* c) {
    if (c) {
        pthread_cond_broadcast(&c->cond);
    }
}

b32 os_cond_wait(OsCond* c, OsHandle* mutex, u64 timeout_us) {
    if (!c || !mutex) {
        return 0;
    }
    // The mutex must be held exactly once here: it is recursive, and the wait gives up a single
    // level, so a nested hold would keep other threads out.
    if (timeout_us == 0) {
        return pthread_cond_wait(&c->cond, mutex_of(mutex)) == 0;
    }
    u64 ms = timeout_us / 1000;
    // Returns with the mutex held throughout, so no other thread had a chance to change the
    // guarded state.
    if (ms == 0) {
        return 0;
    }
    timespec deadline = monotonic_deadline_ms(ms);
    // A result of 1 can also be a spurious wake-up, so callers test their condition again.
    return pthread_cond_timedwait(&c->cond, mutex_of(mutex), &deadline) == 0;
}

void os_cond_destroy(OsCond* c) {
    if (!c) {
        return;
    }
    pthread_cond_destroy(&c->cond);
    os_mem_release(c, sizeof(OsCond));
}

// ---------------------------------------------------------------------------
// Barrier

struct OsBarrier {
    pthread_barrier_t barrier;
};

OsBarrier* os_barrier_create(u32 threads) {
    if (threads == 0) {
        return nullptr;
    }
    OsBarrier* b = (OsBarrier*)os_mem_alloc(sizeof(OsBarrier));
    if (!b) {
        return nullptr;
    }
    if (pthread_barrier_init(&b->barrier, nullptr, threads) != 0) {
        os_mem_release(b, sizeof(OsBarrier));
        return nullptr;
    }
    return b;
}

void os_barrier_wait(OsBarrier* b) {
    if (b) {
        // The result that singles out one thread per round is dropped, so all threads leave alike.
        pthread_barrier_wait(&b->barrier);
    }
}

void os_barrier_destroy(OsBarrier* b) {
    if (!b) {
        return;
    }
    pthread_barrier_destroy(&b->barrier);
    os_mem_release(b, sizeof(OsBarrier));
}

// ---------------------------------------------------------------------------
// Address waits: private futexes (the words never leave this process).

static long futex_call(const volatile void* address, int op, u32 value, const timespec* timeout) {
    // The word must be 4-byte aligned. Failure gives -1 with the reason in errno.
    return syscall(SYS_futex, (u32*)(uintptr_t)address, op, value, timeout, nullptr, 0);
}

void os_address_wait(const volatile void* address, u32 expected) {
    if (!address) {
        return;
    }
    // The kernel compares the word and queues the thread as one step, so a waker that stores the
    // new value before waking cannot be missed.
    futex_call(address, FUTEX_WAIT_PRIVATE, expected, nullptr);
}

b32 os_address_wait_timeout(const volatile void* address, u32 expected, u64 timeout_us) {
    if (!address) {
        return 0;
    }
    u32 ms = (u32)(timeout_us / 1000);
    if (ms == 0) {
        ms = 1;
    }
    // This futex operation takes a relative time, unlike the absolute deadline in os_cond_wait.
    // For 2500000 us, ms is 2500, giving 2 s and 500000000 ns.
    timespec rel;
    rel.tv_sec = (time_t)(ms / 1000);
    rel.tv_nsec = (long)(ms % 1000) * 1000000L;
    if (futex_call(address, FUTEX_WAIT_PRIVATE, expected, &rel) == 0) {
        return 1;
    }
    // EAGAIN: the word already differed. EINTR counts as a wake: callers re-check.
    return errno != ETIMEDOUT;
}

void os_address_wake_all(const volatile void* address) {
    if (address) {
        // For a wake, the value is the largest number of waiters to release.
        futex_call(address, FUTEX_WAKE_PRIVATE, (u32)INT_MAX, nullptr);
    }
}
