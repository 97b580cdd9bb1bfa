// Virtual memory: address space taken directly from the system, for owners
// that reserve their whole capacity up front and commit it as they grow.
//
//   void* base = os_mem_reserve(QV_MB(64));        // nothing committed yet
//   os_mem_commit(base, QV_KB(64));                 // first 64 KB usable
//   u64 committed = QV_KB(64);
//   os_mem_commit_upto(base, QV_MB(64), &committed, need);
//   os_mem_release(base, 0);
//
// All pages are read-write; committed pages read as zero until written.
// Stateless for callers and safe from any thread; owners serialise the
// operations on one reservation themselves. Failures are logged at ERROR with
// tag "os" before the null or 0 comes back.
#pragma once

#include "qv/src/lib/base.h"
// The page size that owners align to: os_page_size.
#include "qv/src/os/os_init.h"

// Reserves size bytes of address space with nothing committed; null on failure (size 0 fails).
void* os_mem_reserve(u64 size);
// Reserves and commits size bytes, zero-filled; null on failure (size 0 fails). Free with os_mem_release.
void* os_mem_alloc(u64 size);
// Commits the pages covering [address, address + size) inside a reservation; 1 or 0.
b32 os_mem_commit(void* address, u64 size);
// Grows the committed prefix [base, base + *committed) of a reservation of `reserved` bytes in
// 1 MiB steps until it covers `wanted`; *committed always tells how much is usable. 0 when a
// commit failed (logged) or the reservation is exhausted (silent).
b32 os_mem_commit_upto(void* base, u64 reserved, u64* committed, u64 wanted);
// Returns the pages covering [address, address + size) to the system; the reservation stays.
// Size 0 does nothing.
void os_mem_decommit(void* address, u64 size);
// Releases the whole reservation that starts at base; size is not used. Null does nothing; an
// address that is not a reservation base is logged and ignored.
void os_mem_release(void* base, u64 size);
