#include "qv/src/os/os_async_read.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

// Where a queue read is (OsReadOverlapped.phase); changed under the queue lock only.
enum : u32 {
    READ_PHASE_NONE = 0,      // never submitted
    READ_PHASE_QUEUED = 1,    // on the request list
    READ_PHASE_READING = 2,   // a worker runs it
    READ_PHASE_POSTED = 3,    // on the completion list, state still pending
    READ_PHASE_DRAINED = 4,   // state published
    READ_PHASE_STOPPED = 5,   // abandoned while reading; the worker has let go of it
};

// OsReadOverlapped.abandoned
enum : u32 {
    READ_ABANDON_NONE = 0,
    READ_ABANDON_WORKER_FREES = 1,  // the worker frees the read when its pread returns
    READ_ABANDON_RELEASER_WAITS = 2,  // the releasing thread waits for the worker, then frees it
};

// Completions are handed out in batches of this many per lock hold.
static const u32 DRAIN_BATCH = 64;
static const u32 MAX_READ_WORKERS = 4;
// Thread-pool reads: workers at most and at least, and the polls of the ring an idle worker makes
// before it sleeps.
static const u32 MAX_POOL_WORKERS = 16;
static const u32 MIN_POOL_WORKERS = 2;
static const u32 POOL_IDLE_POLLS = 256;
// Polls of a pending pool read's state before a waiting thread sleeps on it.
static const u32 POOL_WAIT_POLLS = 1024;
// Set in a pending pool read's state word by a thread that waits on it: only then does the worker
// that finishes the read wake anyone. The state's readers never see it (state_load).
static const u32 READ_STATE_WAITED = 0x100u;

struct ReadQueue {
    pthread_mutex_t lock;
    OsHandle* request_head;
    OsHandle* request_tail;
    OsHandle* completion_head;
    OsHandle* completion_tail;
    u32 request_seq;   // futex word: bumped on every request
    u32 workers;       // workers started (never stop)
    u32 ready;         // 1 once platform start-up made the queue
    u32 drain_flag;    // 1 while one thread drains the completion list
};

static ReadQueue g_queue = {PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0};

// The thread pool of os_start_read_file_v2: one ring of reads that every worker takes from, oldest
// first and one read at a time, so that a read never waits behind another while a worker is free.
// A start claims a cell and publishes its read there without a lock, then wakes one sleeping worker
// unless idle workers still polling the ring are as many as its reads; a worker that takes a read
// while more wait does the same before it runs its own. The ring has a cell for every handle there
// is, so it never fills.
static constexpr u32 pool_ring_cells(u32 at_least) {
    u32 n = 1;
    while (n < at_least) {
        n *= 2;
    }
    return n;
}
static const u32 POOL_RING_CELLS = pool_ring_cells(OS_HANDLE_POOL_CAPACITY);

struct PoolCell {
    u32 seq;          // atomic: == the ring position it is free for; that position + 1 once filled
    OsHandle* read;   // written by the start that claimed the cell, before seq publishes it
};

struct alignas(64) PoolSleeper {
    u32 signal;  // futex word: 0 while the worker sleeps; 1 once a start or a worker picked it
};

struct ReadPool {
    PoolCell cells[POOL_RING_CELLS];
    alignas(64) u32 tail;       // atomic: the next position a start claims
    alignas(64) u32 head;       // atomic: the next position a worker takes
    alignas(64) u32 idle;       // atomic: bit i while worker i sleeps or is about to, and nobody picked it
    u32 polling;                // atomic: idle workers still polling the ring, which take new reads unwoken
    PoolSleeper sleepers[MAX_POOL_WORKERS];
    pthread_mutex_t start_lock;  // taken only to start the workers
    u32 count;                   // atomic: workers started (they never stop)
    u32 tried;                   // 1 once a thread tried to start them
};

static_assert(MAX_POOL_WORKERS <= 32, "ReadPool.idle holds one bit per worker");

static ReadPool g_pool = {{}, 0, 0, 0, 0, {}, PTHREAD_MUTEX_INITIALIZER, 0, 0};

static OsFileRead* read_body(OsHandle* h) { return os_handle_body<OsFileRead>(h); }

static u32 state_load(OsFileRead* r) { return atomic_load_acquire(&r->state) & ~READ_STATE_WAITED; }

static void state_publish(OsFileRead* r, u32 state) { atomic_exchange(&r->state, state); }

static void close_file(OsFileRead* r) {
    if (r->file >= 0) {
        close(r->file);
        r->file = -1;
    }
}

// Gives a whole-file buffer back to its owner.
static void release_buffer(OsFileRead* r) {
    if (!r->data) {
        return;
    }
    if (r->allocator) {
        if (r->allocator->free) {
            r->allocator->free(r->allocator->user, r->data);
        }
    } else {
        os_mem_release(r->data, r->size);
    }
    r->data = nullptr;
    r->size = 0;
}

// Closes, frees and returns the slot.
static void read_dispose(OsHandle* h) {
    OsFileRead* r = read_body(h);
    close_file(r);
    release_buffer(r);
    os_handle_free(h);
}

// ---------------------------------------------------------------------------
// Opening

static i32 open_existing_file(const char* path, const Allocator* caller) {
    if (!path) {
        return -1;
    }
    OsNativePath native;
    const char* system_path = os_native_path_begin(&native, path, caller);
    const i32 fd = system_path ? os_open_regular_file(system_path, O_RDONLY) : -1;
    os_native_path_end(&native);
    return fd;
}

i32 os_open_file_overlapped(const char* path) { return open_existing_file(path, nullptr); }

// The file's size, or -1.
static i64 file_size(i32 fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        return -1;
    }
    return (i64)st.st_size;
}

// ---------------------------------------------------------------------------
// Workers

// Reads length bytes at offset into buffer, asking each time for the rest. Stops early when
// `abandoned` is set. The bytes read; *status tells how it ended.
static u32 read_range(i32 fd, u64 offset, u8* buffer, u32 length, const u32* abandoned, i32* status) {
    u32 done = 0;
    *status = OS_READ_STATUS_SUCCESS;
    while (done < length) {
        if (abandoned && atomic_load_acquire(abandoned)) {
            *status = OS_READ_STATUS_ERROR;
            break;
        }
        ssize_t n = pread(fd, buffer + done, length - done, (off_t)(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *status = OS_READ_STATUS_ERROR;
            break;
        }
        if (n == 0) {
            *status = OS_READ_STATUS_END_OF_FILE;
            break;
        }
        done += (u32)n;
    }
    return done;
}

// A v2 read: the worker publishes the state itself and wakes the threads waiting on it, when any
// marked the state word.
static void run_pool_read(OsFileRead* r) {
    i32 status;
    u32 got = read_range(r->file, 0, r->data, r->size, nullptr, &status);
    close_file(r);
    u32 state = (status == OS_READ_STATUS_SUCCESS && got == r->size) ? OS_FILE_READ_DONE : OS_FILE_READ_FAILED;
    const u32 before = atomic_exchange(&r->state, state);
    // Nothing of the read is touched after the publish: its owner may free the slot at once. A
    // wake on a reused slot is only a spurious wake-up.
    if (before & READ_STATE_WAITED) {
        os_address_wake_all(&r->state);
    }
}

// Waits while a v2 read is pending, once for at most timeout_us (0: until it is not). The state
// word is marked first, so that the worker finishing the read knows to wake this thread.
static void pool_read_wait(OsFileRead* r, u64 timeout_us) {
    // A small read is often done within a few microseconds: look again a little while before
    // sleeping, so that the worker need not wake this thread.
    u32 seen = atomic_load_acquire(&r->state);
    for (u32 poll = 0; poll < POOL_WAIT_POLLS && (seen & ~READ_STATE_WAITED) == OS_FILE_READ_PENDING; poll++) {
        cpu_pause();
        seen = atomic_load_acquire(&r->state);
    }
    while ((seen & ~READ_STATE_WAITED) == OS_FILE_READ_PENDING) {
        if (!(seen & READ_STATE_WAITED) &&
            !atomic_cas(&r->state, &seen, OS_FILE_READ_PENDING | READ_STATE_WAITED)) {
            continue;  // seen now holds the newer value
        }
        if (timeout_us) {
            os_address_wait_timeout(&r->state, OS_FILE_READ_PENDING | READ_STATE_WAITED, timeout_us);
            return;
        }
        os_address_wait(&r->state, OS_FILE_READ_PENDING | READ_STATE_WAITED);
        seen = atomic_load_acquire(&r->state);
    }
}

// Puts a read in the ring. 0 when the ring is full (then nothing changed).
static b32 pool_push(OsHandle* h) {
    u32 pos = atomic_load_relaxed(&g_pool.tail);
    for (;;) {
        PoolCell* c = &g_pool.cells[pos & (POOL_RING_CELLS - 1)];
        const i32 ahead = (i32)(atomic_load_acquire(&c->seq) - pos);
        if (ahead == 0) {
            // Sequentially consistent, as every step below that counts or publishes a read: a
            // worker's count of the ring then sees what a start saw of the idle workers, and the
            // other way round.
            if (atomic_cas_seq_cst(&g_pool.tail, &pos, pos + 1)) {
                c->read = h;
                // Either a worker going to sleep sees the read in its last look, or the start sees
                // that worker idle (pool_wake_one).
                atomic_store_seq_cst(&c->seq, pos + 1);
                return 1;
            }
        } else if (ahead < 0) {
            return 0;
        } else {
            pos = atomic_load_relaxed(&g_pool.tail);
        }
    }
}

// Takes the oldest read in the ring; null when there is none yet (a start that claimed the oldest
// cell but has not filled it looks for a worker itself once it has).
static OsHandle* pool_pop() {
    u32 pos = atomic_load_relaxed(&g_pool.head);
    for (;;) {
        PoolCell* c = &g_pool.cells[pos & (POOL_RING_CELLS - 1)];
        const i32 ahead = (i32)(atomic_load_seq_cst(&c->seq) - (pos + 1));
        if (ahead == 0) {
            if (atomic_cas_seq_cst(&g_pool.head, &pos, pos + 1)) {
                OsHandle* h = c->read;
                atomic_store_release(&c->seq, pos + POOL_RING_CELLS);
                return h;
            }
        } else if (ahead < 0) {
            return nullptr;
        } else {
            pos = atomic_load_relaxed(&g_pool.head);
        }
    }
}

// Wakes one sleeping worker when the reads in the ring outnumber the idle workers still polling it
// (each of those takes one, and looks again before it sleeps). The worker woken is taken off the
// idle bits, so that the next call wakes another.
static void pool_wake_one() {
    const u32 polling = atomic_load_seq_cst(&g_pool.polling);
    const u32 head = atomic_load_seq_cst(&g_pool.head);
    if (atomic_load_seq_cst(&g_pool.tail) - head <= polling) {
        return;
    }
    u32 idle = atomic_load_seq_cst(&g_pool.idle);
    while (idle) {
        const u32 bit = idle & (0u - idle);
        if (atomic_cas_seq_cst(&g_pool.idle, &idle, idle & ~bit)) {
            PoolSleeper* s = &g_pool.sleepers[ctz64(bit)];
            atomic_store_release(&s->signal, 1u);
            os_address_wake_all(&s->signal);
            return;
        }
    }
}

// An idle worker: polls the ring a little while, then sleeps until a start or another worker picks
// it. The read it took, or null when it was woken (it looks again).
static OsHandle* pool_idle(u32 me) {
    PoolSleeper* self = &g_pool.sleepers[me];
    const u32 bit = 1u << me;
    atomic_fetch_add_seq_cst(&g_pool.polling, 1u);
    OsHandle* h = nullptr;
    for (u32 poll = 0; !h && poll < POOL_IDLE_POLLS; poll++) {
        cpu_pause();
        h = pool_pop();
    }
    if (h) {
        atomic_fetch_sub_seq_cst(&g_pool.polling, 1u);
        return h;
    }
    // Marked idle, then no longer polling, then a last look: a start whose read that look misses
    // sees this worker idle and not polling, and wakes it (or another).
    atomic_store_relaxed(&self->signal, 0u);
    atomic_fetch_or_seq_cst(&g_pool.idle, bit);
    atomic_fetch_sub_seq_cst(&g_pool.polling, 1u);
    h = pool_pop();
    if (!h) {
        while (!atomic_load_acquire(&self->signal)) {
            os_address_wait(&self->signal, 0u);
        }
    }
    // Awake: off the idle bits, unless whoever picked this worker took it off already (its signal
    // may then still come, and only wakes this worker once more for nothing).
    atomic_fetch_and_seq_cst(&g_pool.idle, ~bit);
    return h;
}

static void pool_worker_main(void* arg) {
    const u32 me = (u32)(uintptr_t)arg;
    for (;;) {
        OsHandle* h = pool_pop();
        if (!h) {
            h = pool_idle(me);
        }
        if (!h) {
            continue;
        }
        // When more reads wait, another worker takes the next while this one runs its read.
        pool_wake_one();
        run_pool_read(read_body(h));
    }
}

// How many workers to start: one per processor, at most the given number.
static u32 workers_wanted(u32 most) {
    u32 want = os_processor_count();
    if (want == 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        want = n > 0 ? (u32)n : 1;
    }
    return want > most ? most : want;
}

// Starts the pool's workers on first use: one per processor, at most MAX_POOL_WORKERS. The
// number running (0 when none could start).
static u32 pool_workers() {
    const u32 running = atomic_load_acquire(&g_pool.count);
    if (running || atomic_load_acquire(&g_pool.tried)) {
        return running;
    }
    pthread_mutex_lock(&g_pool.start_lock);
    if (!g_pool.tried) {
        for (u32 i = 0; i < POOL_RING_CELLS; i++) {
            atomic_store_relaxed(&g_pool.cells[i].seq, i);
        }
        // At least two, so that one slow read (a file on a slow device) does not hold up the others.
        u32 want = workers_wanted(MAX_POOL_WORKERS);
        want = want < MIN_POOL_WORKERS ? MIN_POOL_WORKERS : want;
        for (u32 i = 0; i < want; i++) {
            OsHandle* t = os_thread_create(pool_worker_main, (void*)(uintptr_t)i);
            if (!t) {
                break;
            }
            char name[16];
            format_to_bufferf(name, sizeof name, "File pool %", i);
            os_thread_set_name(t, name);
            os_thread_detach(t);
            atomic_store_release(&g_pool.count, i + 1);
        }
        atomic_store_release(&g_pool.tried, 1u);
    }
    pthread_mutex_unlock(&g_pool.start_lock);
    return atomic_load_acquire(&g_pool.count);
}

// Hands a v2 read to the pool's workers. 0 when no worker runs or the ring is full (then nothing
// changed).
static b32 pool_submit(OsHandle* h) {
    if (!pool_workers() || !pool_push(h)) {
        return 0;
    }
    pool_wake_one();
    return 1;
}

static void run_queue_read(OsHandle* h) {
    OsFileRead* r = read_body(h);
    OsReadOverlapped* ov = &r->overlapped;
    i32 status;
    u32 got = read_range(r->file, ov->offset, ov->buffer, ov->length, &ov->abandoned, &status);

    pthread_mutex_lock(&g_queue.lock);
    u32 abandoned = ov->abandoned;
    if (abandoned == READ_ABANDON_WORKER_FREES) {
        pthread_mutex_unlock(&g_queue.lock);
        read_dispose(h);
        return;
    }
    if (abandoned == READ_ABANDON_RELEASER_WAITS) {
        atomic_store_release(&ov->phase, READ_PHASE_STOPPED);
        os_address_wake_all(&ov->phase);
        pthread_mutex_unlock(&g_queue.lock);
        return;
    }
    ov->status = status;
    ov->bytes = got;
    ov->next = nullptr;
    ov->phase = READ_PHASE_POSTED;
    if (g_queue.completion_tail) {
        read_body(g_queue.completion_tail)->overlapped.next = h;
    } else {
        g_queue.completion_head = h;
    }
    g_queue.completion_tail = h;
    pthread_mutex_unlock(&g_queue.lock);
}

static void read_worker_main(void*) {
    pthread_mutex_lock(&g_queue.lock);
    for (;;) {
        while (!g_queue.request_head) {
            u32 seen = g_queue.request_seq;
            pthread_mutex_unlock(&g_queue.lock);
            os_address_wait(&g_queue.request_seq, seen);
            pthread_mutex_lock(&g_queue.lock);
        }
        OsHandle* h = g_queue.request_head;
        OsFileRead* r = read_body(h);
        g_queue.request_head = r->overlapped.next;
        if (!g_queue.request_head) {
            g_queue.request_tail = nullptr;
        }
        r->overlapped.next = nullptr;
        r->overlapped.phase = READ_PHASE_READING;
        pthread_mutex_unlock(&g_queue.lock);
        run_queue_read(h);
        pthread_mutex_lock(&g_queue.lock);
    }
}

// Starts the workers on first use. Queue lock held. 0 when none could start.
static b32 ensure_workers_locked() {
    if (g_queue.workers) {
        return 1;
    }
    const u32 want = workers_wanted(MAX_READ_WORKERS);
    for (u32 i = 0; i < want; i++) {
        OsHandle* t = os_thread_create(read_worker_main, nullptr);
        if (!t) {
            break;
        }
        char name[16];
        format_to_bufferf(name, sizeof name, "File read %", i);
        os_thread_set_name(t, name);
        os_thread_detach(t);
        g_queue.workers++;
    }
    return g_queue.workers > 0;
}

// Hands a queue read to the read workers. 0 when no worker can take it or platform start-up made
// no queue (then nothing changed).
static b32 submit(OsHandle* h) {
    OsFileRead* r = read_body(h);
    pthread_mutex_lock(&g_queue.lock);
    b32 accepted = g_queue.ready && ensure_workers_locked();
    if (accepted) {
        r->overlapped.next = nullptr;
        r->overlapped.phase = READ_PHASE_QUEUED;
        if (g_queue.request_tail) {
            read_body(g_queue.request_tail)->overlapped.next = h;
        } else {
            g_queue.request_head = h;
        }
        g_queue.request_tail = h;
        g_queue.request_seq++;
    }
    pthread_mutex_unlock(&g_queue.lock);
    if (accepted) {
        os_address_wake_all(&g_queue.request_seq);
    }
    return accepted;
}

// Takes h off a singly linked list. Queue lock held. 1 when it was there.
static b32 unlink_locked(OsHandle** head, OsHandle** tail, OsHandle* h) {
    OsHandle* prev = nullptr;
    for (OsHandle* it = *head; it; it = read_body(it)->overlapped.next) {
        if (it == h) {
            OsHandle* next = read_body(it)->overlapped.next;
            if (prev) {
                read_body(prev)->overlapped.next = next;
            } else {
                *head = next;
            }
            if (*tail == h) {
                *tail = prev;
            }
            read_body(h)->overlapped.next = nullptr;
            return 1;
        }
        prev = it;
    }
    return 0;
}

void os_read_queue_init() {
    pthread_mutex_lock(&g_queue.lock);
    g_queue.ready = 1;
    pthread_mutex_unlock(&g_queue.lock);
}

// ---------------------------------------------------------------------------
// Starting

static OsHandle* take_slot(u32 state) {
    OsHandle* h = os_handle_alloc(OS_HANDLE_FILE_READ);
    if (!h) {
        return nullptr;
    }
    OsFileRead* r = read_body(h);
    r->file = -1;
    r->state = state;
    return h;
}

OsHandle* os_start_read_file(const char* path) {
    OsHandle* h = take_slot(OS_FILE_READ_PENDING);
    if (!h) {
        return nullptr;
    }
    OsFileRead* r = read_body(h);
    i32 fd = os_open_file_overlapped(path);
    if (fd < 0) {
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    i64 size = file_size(fd);
    if (size < 0) {
        close(fd);
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    if ((u64)size >= (1ull << 32)) {
        QV_ERROR("os", OS_ASYNC_READ_MSG_START_EXCEEDS_U32, (u64)size, path);
        close(fd);
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    // Zero bytes are refused (and logged) here, so an empty file fails.
    u8* data = (u8*)os_mem_alloc((u64)size);
    if (!data) {
        close(fd);
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    r->file = fd;
    r->data = data;
    r->size = (u32)size;
    r->overlapped.offset = 0;
    r->overlapped.buffer = data;
    r->overlapped.length = (u32)size;
    if (!submit(h)) {
        close_file(r);
        os_mem_release(r->data, r->size);
        r->data = nullptr;
        r->size = 0;
        state_publish(r, OS_FILE_READ_FAILED);
    }
    return h;
}

OsHandle* os_start_read_file_range(const char* path, u64 offset, u32 size, void* buffer) {
    if (!path || !buffer || size == 0) {
        return nullptr;
    }
    OsHandle* h = take_slot(OS_FILE_READ_PENDING);
    if (!h) {
        return nullptr;
    }
    OsFileRead* r = read_body(h);
    r->caller_buffer = 1;
    r->overlapped.offset = offset;
    r->overlapped.buffer = (u8*)buffer;
    r->overlapped.length = size;
    i32 fd = os_open_file_overlapped(path);
    if (fd < 0) {
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    r->file = fd;
    i64 end = file_size(fd);
    if (end >= 0 && offset >= (u64)end) {
        // Nothing to read at that offset: done at once with no bytes.
        close_file(r);
        r->transferred = 0;
        state_publish(r, OS_FILE_READ_DONE);
        return h;
    }
    if (!submit(h)) {
        close_file(r);
        state_publish(r, OS_FILE_READ_FAILED);
    }
    return h;
}

OsHandle* os_start_read_file_v2(const char* path, Allocator* allocator) {
    OsHandle* h = take_slot(OS_FILE_READ_PENDING);
    if (!h) {
        return nullptr;
    }
    OsFileRead* r = read_body(h);
    r->allocator = allocator;
    i32 fd = allocator ? open_existing_file(path, allocator) : -1;
    if (fd < 0) {
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    i64 size = file_size(fd);
    if (size < 0) {
        close(fd);
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    if ((u64)size >= (1ull << 32)) {
        QV_ERROR("os", OS_ASYNC_READ_MSG_START_V2_EXCEEDS_U32, (u64)size, path);
        close(fd);
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    u8* data = (u8*)allocator->alloc(allocator->user, (u64)size, 16, 0);
    if (!data) {
        close(fd);
        state_publish(r, OS_FILE_READ_FAILED);
        return h;
    }
    r->file = fd;
    r->data = data;
    r->size = (u32)size;
    r->thread_pool = 1;
    if (!pool_submit(h)) {
        run_pool_read(r);
    }
    return h;
}

// ---------------------------------------------------------------------------
// Progress

static void drain_completions() {
    u32 expected = 0;
    if (!atomic_cas_acquire(&g_queue.drain_flag, &expected, 1u)) {
        return;
    }
    for (;;) {
        u32 count = 0;
        pthread_mutex_lock(&g_queue.lock);
        while (count < DRAIN_BATCH && g_queue.completion_head) {
            OsHandle* h = g_queue.completion_head;
            OsFileRead* r = read_body(h);
            OsReadOverlapped* ov = &r->overlapped;
            g_queue.completion_head = ov->next;
            if (!g_queue.completion_head) {
                g_queue.completion_tail = nullptr;
            }
            ov->next = nullptr;
            ov->phase = READ_PHASE_DRAINED;
            r->transferred = ov->bytes;
            b32 ok = ov->status >= 0 || (ov->status == OS_READ_STATUS_END_OF_FILE && r->caller_buffer);
            // Published under the lock, so a release sees either a pending read still on the list
            // or its final state.
            state_publish(r, ok ? OS_FILE_READ_DONE : OS_FILE_READ_FAILED);
            count++;
        }
        pthread_mutex_unlock(&g_queue.lock);
        if (count < DRAIN_BATCH) {
            break;
        }
    }
    atomic_store_release(&g_queue.drain_flag, 0u);
}

u32 os_read_file_poll(OsHandle* read) {
    OsFileRead* r = read_body(read);
    if (!r) {
        return OS_FILE_READ_FAILED;
    }
    if (!r->thread_pool) {
        drain_completions();
    }
    return state_load(r);
}

u32 os_read_file_wait(OsHandle* read, u64 timeout_us) {
    OsFileRead* r = read_body(read);
    if (!r) {
        return OS_FILE_READ_FAILED;
    }
    if (r->thread_pool) {
        // Once, for at most max(timeout_us / 1000, 1) ms.
        pool_read_wait(r, timeout_us ? timeout_us : 1);
    } else if (state_load(r) == OS_FILE_READ_PENDING) {
        os_sleep_us(timeout_us);
    }
    return os_read_file_poll(read);
}

u32 os_read_file_transferred(OsHandle* read) {
    OsFileRead* r = read_body(read);
    if (!r || state_load(r) != OS_FILE_READ_DONE) {
        return 0xFFFFFFFFu;
    }
    return r->transferred;
}

u32 os_read_file_size(OsHandle* read) {
    OsFileRead* r = read_body(read);
    if (!r || state_load(r) != OS_FILE_READ_DONE) {
        return 0xFFFFFFFFu;
    }
    return r->size;
}

// ---------------------------------------------------------------------------
// Finishing

b32 os_read_file_finish(OsHandle* read, OsFileData* out, Allocator* allocator) {
    OsFileRead* r = read_body(read);
    if (!r || !out || !allocator || state_load(r) != OS_FILE_READ_DONE || !r->data) {
        return 0;
    }
    close_file(r);
    out->size = r->size;
    u8* copy = (u8*)allocator->alloc(allocator->user, r->size, 16, 1);
    if (!copy) {
        return 0;
    }
    memcpy(copy, r->data, r->size);
    out->data = copy;
    out->ok = 1;
    release_buffer(r);
    os_handle_free(read);
    return 1;
}

b32 os_read_file_finish_nocopy(OsHandle* read, OsFileData* out) {
    OsFileRead* r = read_body(read);
    if (!r || !out || state_load(r) != OS_FILE_READ_DONE || !r->data) {
        return 0;
    }
    close_file(r);
    out->size = r->size;
    out->data = r->data;
    out->ok = 1;
    r->data = nullptr;
    r->size = 0;
    os_handle_free(read);
    return 1;
}

// Takes a pending queue read away from the workers. 1 when the caller now owns the read and frees
// it; 0 when the worker frees it once its pread returns.
static b32 abandon_queue_read(OsHandle* h) {
    OsFileRead* r = read_body(h);
    OsReadOverlapped* ov = &r->overlapped;
    pthread_mutex_lock(&g_queue.lock);
    if (state_load(r) != OS_FILE_READ_PENDING) {
        pthread_mutex_unlock(&g_queue.lock);
        return 1;
    }
    if (ov->phase == READ_PHASE_QUEUED) {
        unlink_locked(&g_queue.request_head, &g_queue.request_tail, h);
        ov->phase = READ_PHASE_NONE;
        pthread_mutex_unlock(&g_queue.lock);
        return 1;
    }
    if (ov->phase == READ_PHASE_POSTED) {
        unlink_locked(&g_queue.completion_head, &g_queue.completion_tail, h);
        ov->phase = READ_PHASE_NONE;
        pthread_mutex_unlock(&g_queue.lock);
        return 1;
    }
    if (ov->phase != READ_PHASE_READING) {
        pthread_mutex_unlock(&g_queue.lock);
        return 1;
    }
    if (!r->caller_buffer) {
        // The read's own pages: nobody waits, the worker drops everything when it is done.
        atomic_store_release(&ov->abandoned, (u32)READ_ABANDON_WORKER_FREES);
        pthread_mutex_unlock(&g_queue.lock);
        return 0;
    }
    // The caller's buffer may be freed the moment this returns: wait until the worker stops writing.
    atomic_store_release(&ov->abandoned, (u32)READ_ABANDON_RELEASER_WAITS);
    while (atomic_load_acquire(&ov->phase) == READ_PHASE_READING) {
        pthread_mutex_unlock(&g_queue.lock);
        os_address_wait(&ov->phase, READ_PHASE_READING);
        pthread_mutex_lock(&g_queue.lock);
    }
    pthread_mutex_unlock(&g_queue.lock);
    return 1;
}

void os_read_file_release(OsHandle* read) {
    if (!read || read->kind != OS_HANDLE_FILE_READ) {
        return;
    }
    OsFileRead* r = read_body(read);
    if (r->thread_pool) {
        pool_read_wait(r, 0);
    } else if (state_load(r) == OS_FILE_READ_PENDING) {
        if (!abandon_queue_read(read)) {
            return;
        }
    }
    read_dispose(read);
}
