// Helpers shared by the store's sources (not part of its interface).
#pragma once

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_thread.h"

#define STORE_TAG "store"
#define STORE_DOC_VERSION 1u
#define STORE_LISTING_BUFFER_BYTES 65536u

// Formatted text in allocator memory, NUL-terminated.
template <typename... Ts>
inline char* store_printf(Allocator* allocator, const char* format, const Ts&... vs) {
    return string_formatf(allocator, format, vs...).value;
}

// The part after the last '/' (the whole path when there is none).
inline const char* store_last_segment(const char* path) {
    const char* slash = cstr_find_last_char(path, '/');
    return slash ? slash + 1 : path;
}

// The registered type of that name; asserts "<name> missing from type table" when there is none.
const TypeRecord* store_type(const char* name);
// Attribute tests that never follow a link at the path itself.
b32 store_is_dir(const char* path);
b32 store_is_link(const char* path);
// Removes a folder's tree (a link there: the link only); links inside are never followed. 1 when
// nothing is left at the path.
b32 store_remove_tree(const char* path);
// Lists dir into list (names and entries in scratch). 0 when it cannot be listed.
b32 store_list(const char* dir, Allocator* scratch, OsDirEntryList* list);

// Reading a document: the blob, or null with *why set (STORE_DOC_UNREADABLE or STORE_DOC_CORRUPT).
#define STORE_DOC_UNREADABLE 1u
#define STORE_DOC_CORRUPT 2u
void* store_read_doc(const char* path, const TypeRecord* type, Allocator* allocator, u32* why);
// Writes a blob of type as a text document (builder of initial capacity sb_capacity) under
// a temporary name and moves it into place, creating the folder first. 0 on failure (not logged).
b32 store_write_doc(const char* path, const TypeRecord* type, const void* blob, u32 sb_capacity);

// The monotonic time of a clock.
inline u64 store_clock_ns(const StoreClock* clock) {
    return clock->monotonic_ns ? clock->monotonic_ns(clock->user) : os_time_ns();
}
