// TLSF heap: variable-sized blocks freed in any order, constant-time alloc and
// free (two-level segregated free lists), over one reserved address range that
// is committed in steps as it fills.
//
//   TlsfHeap* heap = QV_TLSF_CREATE(QV_MB(64), QV_MB(4));   // reserve, commit step
//   Allocator al; tlsf_allocator(&al, heap);
//   void* p = al.alloc(al.user, 100, 16, 1);                // null when the reserve is spent
//   al.free(al.user, p);
//   tlsf_destroy(heap);
//
// Exhaustion is not an error here: alloc and realloc return null and the owner
// reports it. Freeing a pointer twice is a fatal assertion. Committed memory is
// never given back before destroy. Not thread-safe: one thread at a time or
// under the owner's lock.
#pragma once

#include "qv/src/lib/base.h"

// Messages of allocator_tlsf.cpp (exact texts; tests compare against them).
#define ALLOCATOR_TLSF_MSG_FREE_DOUBLE_FREE "tlsf_free: double free"
#define ALLOCATOR_TLSF_MSG_FAILED_RESERVE_MEMORY "tlsf: failed to reserve memory"
#define ALLOCATOR_TLSF_MSG_FAILED_COMMIT_INITIAL_MEMORY "tlsf: failed to commit initial memory"

struct Allocator;
struct TlsfControl;
struct TlsfBlock;

#define TLSF_FL_COUNT 25u
#define TLSF_SL_COUNT 32u
#define TLSF_ALIGN 8u
#define TLSF_MIN_BLOCK 24u

// The heap object at the start of its own reservation; the control block and
// the pool follow its page(s).
struct TlsfHeap {
    TlsfControl* control;
    u64 reserve_size;  // bytes for control block and pool, not counting the object's pages
    u64 committed;     // bytes of control block and pool usable so far, from the control block
    u64 commit_step;   // growth granule (the initial commit)
    TlsfBlock* tail;   // sentinel block that ends the pool
    u8* fresh;         // nothing was ever written from here up to tail: those committed pages read as zero
    u64 used;          // sum of the sizes of the blocks handed out
    const char* file;  // creating site, null without one
    i32 line;
    u32 audit_registered;
    u32 audit_slot;  // memory-audit slot (all ones when the registry was full)
    u32 placed;      // 1: made in the caller's reservation (tlsf_create_at), which the caller releases
};

// Creates a heap that records the caller's file and line (and so joins the memory audit).
#define QV_TLSF_CREATE(reserve, initial_commit) tlsf_create((reserve), (initial_commit), __FILE__, (i32)__LINE__)

// Reserves the heap's pages plus reserve_size bytes (below 4 GiB) and commits initial_commit
// of them (at least 64 KB, at most reserve_size), which is also the growth step. Failing to
// reserve or commit is a fatal assertion.
TlsfHeap* tlsf_create_raw(u64 reserve_size, u64 initial_commit);
// tlsf_create_raw, then records the creating site; the heap registers with the memory audit on
// its first alloc.
TlsfHeap* tlsf_create(u64 reserve_size, u64 initial_commit, const char* file, i32 line);
// Bytes of address space a heap of reserve_size takes: its object's pages and the pool.
u64 tlsf_footprint(u64 reserve_size);
// tlsf_create in part of a reservation the caller made (os_mem_reserve, not yet committed):
// tlsf_footprint(reserve_size) bytes from `at`, a page boundary. Several heaps can share one
// reservation, which the caller releases once every heap in it is destroyed.
TlsfHeap* tlsf_create_at(void* at, u64 reserve_size, u64 initial_commit, const char* file, i32 line);
#define QV_TLSF_CREATE_AT(at, reserve, initial_commit) \
    tlsf_create_at((at), (reserve), (initial_commit), __FILE__, (i32)__LINE__)
// Clears the heap's audit slot and releases the whole reservation (a placed heap's memory stays the
// caller's). Null is allowed.
void tlsf_destroy(TlsfHeap* heap);

// size bytes at a multiple of align (a power of two; 8 or less means 8), zero-filled when zero is
// set (only where the pool was written before: pages never touched stay untouched); null for 0
// bytes or when the reserve cannot supply the request.
void* tlsf_alloc(TlsfHeap* heap, u64 size, u64 align, b32 zero);
// Resizes in place when the following block allows, else moves (8-byte alignment only). Null
// ptr: alloc; new_size 0: free, null. Null on failure, the old block untouched.
void* tlsf_realloc(TlsfHeap* heap, void* ptr, u64 new_size, b32 zero);
// Returns a block; null does nothing. A block freed twice is a fatal assertion.
void tlsf_free(TlsfHeap* heap, void* ptr);
// Payload size of a block (0 for null).
u64 tlsf_block_size(const void* ptr);

// Fills out with the heap's interface (user = heap): reset does nothing, used reports committed.
Allocator* tlsf_allocator(Allocator* out, TlsfHeap* heap);
