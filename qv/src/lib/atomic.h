// Atomic operations on plain words: the one place the engine spells out memory orders.
//
//   u32 state;                                   // shared with another thread
//   atomic_store_release(&state, READY);         // publishes everything written before it
//   if (atomic_load_acquire(&state) == READY) {  // sees everything written before the store
//       ...
//   }
//   u32 refs = atomic_sub_fetch(&obj->refs, 1u); // read-modify-write: acquire and release
//   u32 seen = FREE;
//   if (atomic_cas(&lock, &seen, TAKEN)) { ... } // seen holds the current value on failure
//
// Records keep ordinary integer fields (their layouts are pinned and shared with files and
// other threads); these functions are how every thread touches a field that another thread
// writes. The names give the order: plain names are acquire for loads, release for stores and
// acquire-release for read-modify-writes; _relaxed, _acquire, _release and _seq_cst say where a
// caller needs another order (counters that order nothing; a spin lock taken with
// atomic_cas_acquire and given back with a release; the lane code's total order with its futex
// waits).
// Defined for the integer types and pointers.
#pragma once

#include "qv/src/lib/base.h"

// Loads

template <typename T>
inline T atomic_load_acquire(const T* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T>
inline T atomic_load_relaxed(const T* p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
template <typename T>
inline T atomic_load_seq_cst(const T* p) {
    return __atomic_load_n(p, __ATOMIC_SEQ_CST);
}

// Stores

template <typename T, typename V>
inline void atomic_store_release(T* p, V v) {
    __atomic_store_n(p, (T)v, __ATOMIC_RELEASE);
}
template <typename T, typename V>
inline void atomic_store_relaxed(T* p, V v) {
    __atomic_store_n(p, (T)v, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline void atomic_store_seq_cst(T* p, V v) {
    __atomic_store_n(p, (T)v, __ATOMIC_SEQ_CST);
}

// Exchanges: return the value replaced.

template <typename T, typename V>
inline T atomic_exchange(T* p, V v) {
    return __atomic_exchange_n(p, (T)v, __ATOMIC_ACQ_REL);
}
template <typename T, typename V>
inline T atomic_exchange_relaxed(T* p, V v) {
    return __atomic_exchange_n(p, (T)v, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline T atomic_exchange_release(T* p, V v) {
    return __atomic_exchange_n(p, (T)v, __ATOMIC_RELEASE);
}
template <typename T, typename V>
inline T atomic_exchange_seq_cst(T* p, V v) {
    return __atomic_exchange_n(p, (T)v, __ATOMIC_SEQ_CST);
}

// Additions and subtractions: fetch_* returns the value before, *_fetch the value after.

template <typename T, typename V>
inline T atomic_fetch_add(T* p, V v) {
    return __atomic_fetch_add(p, (T)v, __ATOMIC_ACQ_REL);
}
template <typename T, typename V>
inline T atomic_fetch_sub(T* p, V v) {
    return __atomic_fetch_sub(p, (T)v, __ATOMIC_ACQ_REL);
}
template <typename T, typename V>
inline T atomic_add_fetch(T* p, V v) {
    return __atomic_add_fetch(p, (T)v, __ATOMIC_ACQ_REL);
}
template <typename T, typename V>
inline T atomic_sub_fetch(T* p, V v) {
    return __atomic_sub_fetch(p, (T)v, __ATOMIC_ACQ_REL);
}
template <typename T, typename V>
inline T atomic_fetch_add_relaxed(T* p, V v) {
    return __atomic_fetch_add(p, (T)v, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline T atomic_add_fetch_relaxed(T* p, V v) {
    return __atomic_add_fetch(p, (T)v, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline T atomic_fetch_add_seq_cst(T* p, V v) {
    return __atomic_fetch_add(p, (T)v, __ATOMIC_SEQ_CST);
}
template <typename T, typename V>
inline T atomic_fetch_sub_seq_cst(T* p, V v) {
    return __atomic_fetch_sub(p, (T)v, __ATOMIC_SEQ_CST);
}
template <typename T, typename V>
inline T atomic_fetch_or_seq_cst(T* p, V v) {
    return __atomic_fetch_or(p, (T)v, __ATOMIC_SEQ_CST);
}
template <typename T, typename V>
inline T atomic_fetch_and_seq_cst(T* p, V v) {
    return __atomic_fetch_and(p, (T)v, __ATOMIC_SEQ_CST);
}
template <typename T, typename V>
inline T atomic_add_fetch_seq_cst(T* p, V v) {
    return __atomic_add_fetch(p, (T)v, __ATOMIC_SEQ_CST);
}
template <typename T, typename V>
inline T atomic_sub_fetch_seq_cst(T* p, V v) {
    return __atomic_sub_fetch(p, (T)v, __ATOMIC_SEQ_CST);
}

// Compare and exchange: 1 when *p held *expected and now holds desired; otherwise 0 with the
// current value in *expected. The _weak forms may fail spuriously (use them in a retry loop).
// _acquire orders only a success (taking a lock); a failure is relaxed.

template <typename T, typename V>
inline b32 atomic_cas(T* p, T* expected, V desired) {
    return __atomic_compare_exchange_n(p, expected, (T)desired, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
template <typename T, typename V>
inline b32 atomic_cas_weak(T* p, T* expected, V desired) {
    return __atomic_compare_exchange_n(p, expected, (T)desired, 1, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
template <typename T, typename V>
inline b32 atomic_cas_acquire(T* p, T* expected, V desired) {
    return __atomic_compare_exchange_n(p, expected, (T)desired, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline b32 atomic_cas_relaxed(T* p, T* expected, V desired) {
    return __atomic_compare_exchange_n(p, expected, (T)desired, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline b32 atomic_cas_seq_cst(T* p, T* expected, V desired) {
    return __atomic_compare_exchange_n(p, expected, (T)desired, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
template <typename T, typename V>
inline b32 atomic_cas_weak_seq_cst(T* p, T* expected, V desired) {
    return __atomic_compare_exchange_n(p, expected, (T)desired, 1, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Fences

inline void atomic_fence_seq_cst() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void atomic_fence_acquire() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
inline void atomic_fence_release() { __atomic_thread_fence(__ATOMIC_RELEASE); }
