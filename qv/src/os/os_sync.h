// Pooled operating-system objects and the synchronisation primitives of the
// platform layer.
//
// Every object that outlives a call and is reached from several threads
// (threads, mutexes, semaphores, file reads, HTTP requests, TCP servers and
// connections, WebSocket clients) lives in one static pool of 1024 OsHandle
// slots: creating one never touches a heap, and the number alive is bounded.
//
//   OsHandle* m = os_mutex_create();          // null when the pool is exhausted
//   os_mutex_lock(m); ... os_mutex_unlock(m);
//   os_mutex_destroy(m);
//
//   OsCond* c = os_cond_create();
//   os_mutex_lock(m);
//   while (!ready) os_cond_wait(c, m, 0);     // 0 = no time-out
//   os_mutex_unlock(m);
//
// A kind that lives in the pool keeps its record in the slot's body:
//   MyRecord* r = os_handle_body<MyRecord>(h);   // static_assert: it fits
//
// Every operation accepts null for its object and then does nothing (or
// returns 0). Destroy must not race with use.
#pragma once

#include "qv/src/lib/base.h"

enum OsHandleKind : u32 {
    OS_HANDLE_THREAD = 1,
    OS_HANDLE_MUTEX = 2,
    OS_HANDLE_SEMAPHORE = 3,
    OS_HANDLE_FILE_READ = 4,
    OS_HANDLE_HTTP_REQUEST = 5,
    // 6 is not assigned.
    OS_HANDLE_TCP_SERVER = 7,
    OS_HANDLE_TCP_CONNECTION = 8,
    OS_HANDLE_WEBSOCKET = 9,
};

#define OS_HANDLE_POOL_CAPACITY 1024
// Bytes of a slot's body: room for the largest kind (the HTTP request with its
// URL, header and path buffers). A kind whose record outgrows it fails to
// compile in os_handle_body; raise this number then.
#define OS_HANDLE_BODY_BYTES 16384

// One pool slot. Slots never move: a pointer stays valid until the slot is freed.
struct OsHandle {
    OsHandle* next_free;  // free-list link while free; not read while allocated
    u32 kind;             // an OsHandleKind; 0 while free
    alignas(16) u8 body[OS_HANDLE_BODY_BYTES];  // the kind's record, zero-filled at allocation
};

// The kind's record in the slot's body. The I/O kinds begin it with their atomic u32 state.
template <typename T>
inline T* os_handle_body(OsHandle* h) {
    static_assert(sizeof(T) <= OS_HANDLE_BODY_BYTES, "record does not fit an OsHandle body");
    static_assert(alignof(T) <= 16, "OsHandle bodies are 16-byte aligned");
    return h ? (T*)(void*)h->body : nullptr;
}

// Unpooled primitives, each in its own committed allocation.
struct OsRwLock;
struct OsCond;
struct OsBarrier;

// ---------------------------------------------------------------------------
// Pool

// A zero-filled slot of the given kind, or null when all 1024 are live (nothing logged). Any thread.
OsHandle* os_handle_alloc(u32 kind);
// Returns a slot to the pool (most recently freed is reused first). Releases nothing in the body:
// the owner does that first. Null is ignored.
void os_handle_free(OsHandle* handle);
// The pool's lock, re-entrant. Besides the pool it serialises one-time start-up of the network
// runtime and of the name-resolution thread. Hold it briefly.
void os_handle_pool_lock();
void os_handle_pool_unlock();

// ---------------------------------------------------------------------------
// Mutex (kind 2): re-entrant for the owning thread.

// A mutex slot, or null when the pool is exhausted.
OsHandle* os_mutex_create();
void os_mutex_lock(OsHandle* m);
void os_mutex_unlock(OsHandle* m);
// Deletes the mutex and frees the slot.
void os_mutex_destroy(OsHandle* m);

// ---------------------------------------------------------------------------
// Counting semaphore (kind 3)

// A semaphore with count = initial, or null when the pool is exhausted.
OsHandle* os_semaphore_create(i32 initial);
// Adds one to the count and wakes one waiter.
void os_semaphore_post(OsHandle* s);
// Blocks while the count is 0 or less (no time-out), then subtracts one.
void os_semaphore_wait(OsHandle* s);
void os_semaphore_destroy(OsHandle* s);

// ---------------------------------------------------------------------------
// Reader/writer lock: not re-entrant.

// Null when the allocation failed (logged by the virtual-memory layer).
OsRwLock* os_rwlock_create();
void os_rwlock_lock_shared(OsRwLock* l);
void os_rwlock_unlock_shared(OsRwLock* l);
void os_rwlock_lock_exclusive(OsRwLock* l);
void os_rwlock_unlock_exclusive(OsRwLock* l);
void os_rwlock_destroy(OsRwLock* l);

// ---------------------------------------------------------------------------
// Condition variable, used with a mutex OsHandle.

OsCond* os_cond_create();
// Wakes one waiter.
void os_cond_signal(OsCond* c);
// Wakes every waiter.
void os_cond_broadcast(OsCond* c);
// Caller holds mutex; it is released while sleeping and held again on return. 1 when woken, 0 on
// time-out or a null argument. timeout_us 0 = no time-out; otherwise timeout_us / 1000 whole
// milliseconds, so a time-out under 1000 us returns 0 at once.
b32 os_cond_wait(OsCond* c, OsHandle* mutex, u64 timeout_us);
void os_cond_destroy(OsCond* c);

// ---------------------------------------------------------------------------
// Barrier

// A barrier for `threads` threads; null for 0 threads or when allocation or set-up fails.
OsBarrier* os_barrier_create(u32 threads);
// Blocks until `threads` threads have entered.
void os_barrier_wait(OsBarrier* b);
void os_barrier_destroy(OsBarrier* b);

// ---------------------------------------------------------------------------
// Waits on an address: the 32-bit word at `address`, within this process.

// Sleeps while the word equals expected (no time-out). May return early; callers re-check in a loop.
void os_address_wait(const volatile void* address, u32 expected);
// 1 when woken or when the word already differed, 0 on time-out. Waits at least 1 ms:
// timeout_us / 1000 milliseconds (low 32 bits), 0 raised to 1.
b32 os_address_wait_timeout(const volatile void* address, u32 expected, u64 timeout_us);
// Wakes every thread waiting on the address.
void os_address_wake_all(const volatile void* address);
