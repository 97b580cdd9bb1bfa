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
// Thread-pool reads: workers at most, and the polls of the lists an idle worker makes before it
// sleeps.
static const u32 MAX_POOL_WORKERS = 16;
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

// The thread pool of os_start_read_file_v2. Each worker has a list of its own: a starting thread
// pushes its read onto one list without a lock, and the worker takes the whole list in one
// exchange and runs it in order. A worker is woken only when it has gone to sleep; before it does,
// an idle worker takes what the others' lists hold and polls them a little while.
struct alignas(64) PoolWorker {
    OsHandle* head;  // atomic: the reads pushed for this worker, newest first, linked by overlapped.next
    u32 sleeping;    // futex word: 1 while the worker sleeps or is about to
};

struct ReadPool {
    PoolWorker workers[MAX_POOL_WORKERS];
    pthread_mutex_t start_lock;  // taken only to start the workers
    u32 count;                   // atomic: workers started (they never stop)
    u32 tried;                   // 1 once a thread tried to start them
    alignas(64) u32 polling;     // atomic: idle workers still polling the lists, which take new reads unwoken
};

static ReadPool g_pool = {{}, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};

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

// Takes a worker's whole list, oldest first.
static OsHandle* pool_take(PoolWorker* w) {
    if (!atomic_load_relaxed(&w->head)) {
        return nullptr;
    }
    OsHandle* h = atomic_exchange(&w->head, (OsHandle*)nullptr);
    OsHandle* oldest = nullptr;
    while (h) {
        OsReadOverlapped* ov = &read_body(h)->overlapped;
        OsHandle* next = ov->next;
        ov->next = oldest;
        oldest = h;
        h = next;
    }
    return oldest;
}

// The first list with reads, this worker's own first.
static OsHandle* pool_take_any(u32 me) {
    const u32 n = atomic_load_acquire(&g_pool.count);
    OsHandle* batch = nullptr;
    for (u32 k = 0; k < n && !batch; k++) {
        batch = pool_take(&g_pool.workers[(me + k) % n]);
    }
    return batch;
}

static void pool_worker_main(void* arg) {
    PoolWorker* self = (PoolWorker*)arg;
    const u32 me = (u32)(self - g_pool.workers);
    for (;;) {
        OsHandle* batch = pool_take(self);
        if (!batch) {
            // Idle: poll every list a little while (a start seeing a polling worker wakes no one).
            atomic_fetch_add_seq_cst(&g_pool.polling, 1u);
            for (u32 poll = 0; !batch && poll < POOL_IDLE_POLLS; poll++) {
                batch = pool_take_any(me);
                if (!batch) {
                    cpu_pause();
                }
            }
            if (!batch) {
                // Marked asleep and no longer polling before the last look, so that a start after
                // that look sees one of the two and wakes this worker.
                atomic_exchange_seq_cst(&self->sleeping, 1u);
                atomic_fetch_sub_seq_cst(&g_pool.polling, 1u);
                atomic_fence_seq_cst();
                batch = pool_take_any(me);
                if (!batch) {
                    os_address_wait(&self->sleeping, 1u);
                }
                atomic_store_relaxed(&self->sleeping, 0u);
                if (!batch) {
                    continue;
                }
            } else {
                atomic_fetch_sub_seq_cst(&g_pool.polling, 1u);
            }
        }
        while (batch) {
            // The link is read first: once published, the read may be freed and its slot reused.
            OsHandle* next = read_body(batch)->overlapped.next;
            run_pool_read(read_body(batch));
            batch = next;
        }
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
        const u32 want = workers_wanted(MAX_POOL_WORKERS);
        for (u32 i = 0; i < want; i++) {
            OsHandle* t = os_thread_create(pool_worker_main, &g_pool.workers[i]);
            if (!t) {
                break;
            }
            char name[16];
            format_to_bufferf(name, sizeof name, "File pool %", i);
            os_thread_set_name(t, name);
            os_thread_detach(t);
            // Published one at a time: a worker pushes to and takes from lists below the count only.
            atomic_store_release(&g_pool.count, i + 1);
        }
        atomic_store_release(&g_pool.tried, 1u);
    }
    pthread_mutex_unlock(&g_pool.start_lock);
    return atomic_load_acquire(&g_pool.count);
}

// Hands a v2 read to a pool worker, each starting thread turning through them in its own order.
// 0 when no worker runs (then nothing changed).
static b32 pool_submit(OsHandle* h) {
    const u32 n = pool_workers();
    if (!n) {
        return 0;
    }
    static thread_local u32 t_turn = os_thread_id() * 7u;
    PoolWorker* w = &g_pool.workers[t_turn++ % n];
    OsHandle* head = atomic_load_relaxed(&w->head);
    do {
        read_body(h)->overlapped.next = head;
    } while (!atomic_cas_weak_seq_cst(&w->head, &head, h));
    // A polling worker takes the read unwoken, and a busy one with its next batch; only a worker
    // that went to sleep after its last look is woken.
    atomic_fence_seq_cst();
    if (!atomic_load_seq_cst(&g_pool.polling) && atomic_load_seq_cst(&w->sleeping) &&
        atomic_exchange_seq_cst(&w->sleeping, 0u)) {
        os_address_wake_all(&w->sleeping);
    }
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
