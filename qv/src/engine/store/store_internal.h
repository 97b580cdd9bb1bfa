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

// ---------------------------------------------------------------------------
// Jobs (engine_store_job.cpp; the install steps in engine_store_install.cpp and
// engine_store_template.cpp)

#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/formats/zip.h"

struct HttpRequest;
struct OsHandle;

struct StoreJobItem {
    char* name;
    char* url;     // absolute, or relative to the job's base URL
    char* sha512;  // hexadecimal text
    u64 size_bytes;
};

struct StoreJob {
    u32 kind;  // STORE_JOB_KIND_*
    Arena* arena;  // the record, its strings and items
    Allocator allocator;
    Arena* pack_arena;  // the current pack, its directory and the extract scratch; made per pack
    Allocator pack_allocator;
    char* root;
    char* base_url;
    char* version_folder;
    char* staging;  // null until set (a job refused at creation has none)
    StoreJobItem* items;
    u32 item_count;
    u32 current;
    u32 phase;   // STORE_JOB_PHASE_*
    u32 status;  // STORE_JOB_RUNNING, _DONE, _FAILED
    u32 error;   // STORE_JOB_ERROR_*
    u64 total_bytes;
    u64 done_bytes;
    char* pack_path;
    HttpRequest* download;
    i64 highest_received;
    u64 highest_ns;  // when highest_received was first seen
    OsHandle* read;
    u8* pack;
    u32 pack_size;
    Sha512Context sha;
    u32 hashed;
    ZipArchive zip;
    u32 next_entry;
    u8* scratch;
    const char* prefix;  // entry prefix: "qv-sdk/" or "<template>/"
    const TypeRecord* manifest_type;
    // Template jobs.
    char* template_name;
    char* final_dir;
    char* engine_version;
    u32 revision;
    const TypeRecord* receipt_type;
    StoreClock clock;
};

// The last step of each kind: 1 when the staged tree is in place (the job then ends done), 0 after
// logging (the job then fails).
b32 store_install_base(StoreJob* job);
b32 store_merge_components(StoreJob* job);
b32 store_install_template(StoreJob* job);
// Ends a job as failed without the failing step's cleanup (the install checks of the preflight).
void store_job_refuse(StoreJob* job);
