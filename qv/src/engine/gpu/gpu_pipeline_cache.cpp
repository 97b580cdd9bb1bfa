// The pipeline cache (compiled pipelines by key, stored as a blob asset) and
// the compile pool: two "gpu-compile" workers that create pipelines and write
// the cache file off the main thread.
#include "qv/src/engine/gpu/gpu_pipeline_cache.h"

#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

#define GPU_MSG_COMPILE_THREAD_FAILED "vulkan: gpu-compile worker could not start"

// The cache stays off for devices of this vendor: gpu_pipeline_cache_load leaves the path empty,
// and lookups, inserts and saves return at once.
static const u32 NVIDIA_VENDOR_ID = 0x10DE;

// Where the root record's fields sit in the file.
#define AT(field) ((u32)offsetof(GpuPipelineCacheBlob, field))
// The descriptor at this position takes 16 bytes: a signed offset counted from the descriptor
// itself, the byte count of the data section, the constant 1 and the hash of "u8".
// gpu_pipeline_cache_parse and serialise must agree on it.
static const u32 AT_DATA = AT(data);
static const u64 SAVE_WAIT_US = 10000000;  // shutdown waits this long for a periodic save
static const u64 FINISH_WAIT_US = 10000000;  // and this long for the compiles in flight

// ---------------------------------------------------------------------------
// State

struct CacheEntry {
    // Entries loaded from disk have no CacheEntry; they are read in place by disk_entry. This
    // record describes only blobs added since the load, and data is a page allocation of exactly
    // size bytes.
    u64 key;
    const u8* data;
    u32 size;
};

// Two sorted sets make up the cache: the disk section, which stays unchanged between loads, and
// the entries added while running. A lookup searches the new set first, then the disk set, and
// serialise merges both into the next file. Keeping the sets apart lets the disk part be read
// without the lock.
struct CacheState {
    b32 on;
    char path[1024];
    u32 backend, vendor_id, device_id;
    u64 driver_version, uuid_lo, uuid_hi;
    u8* disk;            // the file's data section, its own page allocation
    u64 disk_size;
    u64 disk_count;
    CacheEntry* entries;  // new entries, sorted by key (page allocation)
    // saved_count is the value of count when the last image was built, so count - saved_count is
    // what a periodic save would add.
    u32 count, capacity, saved_count;
    // Guards entries, count, capacity and saved_count, because compile workers insert while the
    // main thread reads. It survives a reload.
    OsHandle* lock;
    // Set from the submit of a periodic save until its slot is collected. It keeps a second
    // periodic save from writing the same file at the same time.
    b32 save_in_flight;
    u32 save_slot;
};

// Only state is shared with the workers. in_use and abandoned have no lock because no worker reads
// or writes them, so they must be changed only from the side that submits and collects jobs.
struct CompileSlot {
    u32 state;  // 0 pending, 1 done, 2 failed: written by a worker with one atomic exchange
    b32 in_use;
    b32 abandoned;
};

// One unit of work, either a pipeline compile or a cache file write (save). It holds copies of
// what the worker needs, so the worker never touches the pipeline record. Until state leaves 0 the
// job belongs to the worker; afterwards the collecting side may read the results and free the
// slot.
struct CompileJob {
    b32 compute;
    VulkanGraphicsDesc graphics;
    VkComputePipelineCreateInfo compute_info;
    VkPipelineLayout layout;       // owned by the job once its pipeline was destroyed
    VkShaderModule modules[2];
    // Finds the pipeline record again when the job is collected; a pointer to the record could be
    // stale by then.
    u32 handle_slot, handle_generation;
    const char* name;
    VkPipeline pipeline;
    VkResult result;
    u64 key;
    b32 save;
    // Built before the submit and released by the worker once it has been written.
    u8* image;
    u64 image_size;
};

// A job takes a free slot, its slot number goes into the ring, and one semaphore post wakes one
// worker. The worker publishes its result in the slot's state, and gpu_compile_job_poll or
// gpu_compile_jobs_reap later collects it and frees the slot. The ring cannot overflow: it has as
// many places as there are slots, and a slot is queued once per use.
struct CompilePool {
    CompileSlot slots[GPU_COMPILE_JOB_SLOTS];
    CompileJob* jobs;  // GPU_COMPILE_JOB_SLOTS, a page allocation made with the first job
    u32 ring[GPU_COMPILE_JOB_SLOTS];
    // Both counters only grow and are reduced modulo the ring's length on use; the mutex guards
    // them and the ring.
    u32 read, write;
    u32 in_flight;
    OsHandle* mutex;
    OsHandle* semaphore;
    b32 started;
    b32 deferred;
    // Semaphore posts held back while deferred is set: one for each job already in the ring that
    // no worker has been woken for.
    u32 deferred_wakes;
};

static CacheState g_cache;
static CompilePool g_pool;

const char* gpu_pipeline_cache_path() { return g_cache.on ? g_cache.path : ""; }
u32 gpu_pipeline_cache_disk_count() { return (u32)g_cache.disk_count; }
u32 gpu_pipeline_cache_new_count() {
    // Before the first load there is no mutex to take and no entries to count.
    if (!g_cache.lock) return 0;
    os_mutex_lock(g_cache.lock);
    u32 n = g_cache.count;
    os_mutex_unlock(g_cache.lock);
    return n;
}
b32 gpu_pipeline_cache_save_in_flight() { return g_cache.save_in_flight; }
u32 gpu_compile_jobs_in_flight() { return g_pool.in_flight; }

// ---------------------------------------------------------------------------
// The file

static u32 rd32(const u8* p) {
    u32 v;
    // Copied bytewise because a field may sit at any alignment in the file image; the value is in
    // the machine's own byte order.
    memcpy(&v, p, 4);
    return v;
}
static u64 rd64(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return v;
}
static void wr32(u8* p, u32 v) { memcpy(p, &v, 4); }
static void wr64(u8* p, u64 v) { memcpy(p, &v, 8); }

// A 32-bit hash of the name's text, widened to fill the 64-bit header field. Changing the text
// makes every existing file fail the parse.
static u64 type_hash() { return (u64)fnv1a32_cstr("GpuPipelineCacheBlob"); }

// Accepts a file only when the header, the device identity and every entry hold up; the outputs
// are written on success alone. Later code reads entries without further bounds checks, so
// whatever disk_entry relies on has to be proven here.
b32 gpu_pipeline_cache_parse(const void* file, u64 n, const GpuPipelineCacheIdentity* id, u64* out_data_offset,
                             u64* out_data_size, u64* out_count) {
    const u8* f = (const u8*)file;
    if (!f || n < GPU_PIPELINE_CACHE_HEADER_BYTES) return 0;
    if (rd64(f) != BLOB_ASSET_MAGIC || rd32(f + AT(header.version)) != BLOB_ASSET_VERSION) return 0;
    if (rd64(f + AT(header.asset_type_hash)) != type_hash() || rd64(f + AT(header.asset_size)) != n) return 0;
    if (rd32(f + AT(cache_version)) != GPU_PIPELINE_CACHE_VERSION) return 0;
    if (rd32(f + AT(backend)) != id->backend || rd32(f + AT(vendor_id)) != id->vendor_id ||
        rd32(f + AT(device_id)) != id->device_id || rd64(f + AT(driver_version)) != id->driver_version ||
        rd64(f + AT(uuid_lo)) != id->uuid_lo || rd64(f + AT(uuid_hi)) != id->uuid_hi)
        return 0;
    i32 offset = (i32)rd32(f + AT_DATA);
    u64 size = rd32(f + AT_DATA + 4);
    if (rd32(f + AT_DATA + 8) != 1 || rd32(f + AT_DATA + 12) != fnv1a32_cstr("u8")) return 0;
    // An offset below 16 would put the data inside its own descriptor. The size must cover at
    // least the 8-byte entry count read next. The sum is made in 64 bits, so it cannot wrap.
    if (offset < 16 || AT_DATA + (u64)offset + size > n || size < 8) return 0;
    const u8* data = f + AT_DATA + offset;
    u64 entries = rd64(data);
    // Dividing the room left, rather than multiplying the count, keeps a huge count from
    // overflowing and slipping past the check.
    if ((size - 8) / GPU_PIPELINE_CACHE_ENTRY_BYTES < entries) return 0;
    u64 first = 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * entries;
    for (u64 i = 0; i < entries; ++i) {
        const u8* e = data + 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * i;
        // Offsets count from the start of the data section, not of the file. That is why the
        // section can be copied elsewhere and used unchanged.
        u64 off = rd32(e + 8), len = rd32(e + 12);
        // A blob must start behind the entry table, end inside the section and not be empty. off
        // and len are 64-bit here, so their sum cannot wrap.
        if (off < first || off + len > size || len == 0) return 0;
        // Keys must rise strictly: the binary search in cache_lookup and the merge in serialise
        // both depend on sorted keys without duplicates.
        if (i > 0 && rd64(e) <= rd64(e - GPU_PIPELINE_CACHE_ENTRY_BYTES)) return 0;
    }
    *out_data_offset = AT_DATA + (u64)offset;
    *out_data_size = size;
    *out_count = entries;
    return 1;
}

// No range check: i must be below disk_count. The returned pointer leads into the loaded section
// and holds until the next load.
static const u8* disk_entry(u64 i, u64* key, u32* size) {
    const u8* e = g_cache.disk + 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * i;
    *key = rd64(e);
    *size = rd32(e + 12);
    return g_cache.disk + rd32(e + 8);
}

void gpu_pipeline_cache_load() {
    GpuDeviceState* dev = g_gpu;
    CacheState* c = &g_cache;
    if (c->disk) os_mem_release(c->disk, c->disk_size);
    if (c->entries) os_mem_release(c->entries, (u64)c->capacity * sizeof(CacheEntry));
    // The mutex is carried over the memset, so a reload neither creates a second one nor leaves
    // new_count without one.
    OsHandle* lock = c->lock;
    memset(c, 0, sizeof(*c));
    c->lock = lock ? lock : os_mutex_create();
    if (!dev) return;
    c->backend = GPU_PIPELINE_CACHE_BACKEND_VULKAN;
    c->vendor_id = dev->vendor_id;
    c->device_id = dev->device_id;
    c->driver_version = dev->driver_version;
    // The driver's own cache identity: blobs of another one are refused by the driver anyway.
    memcpy(&c->uuid_lo, dev->properties.pipelineCacheUUID, 8);
    memcpy(&c->uuid_hi, dev->properties.pipelineCacheUUID + 8, 8);
    if (c->vendor_id != NVIDIA_VENDOR_ID) {
        char dir[1024];
        u32 n = os_app_data_dir(GPU_PIPELINE_CACHE_DIR, dir, sizeof(dir));
        // sizeof of the file name includes its terminating zero, so the test covers directory,
        // slash, name and terminator. A path that does not fit leaves the cache off.
        if (n && n + 1 + sizeof(GPU_PIPELINE_CACHE_FILE) <= sizeof(c->path)) {
            memcpy(c->path, dir, n);
            c->path[n] = '/';
            memcpy(c->path + n + 1, GPU_PIPELINE_CACHE_FILE, sizeof(GPU_PIPELINE_CACHE_FILE));
            c->on = 1;
        }
    }
    if (c->on) {
        u64 size = os_file_size(c->path);
        // A file of 4 GiB or more is ignored because the read below takes its length as a u32. Any
        // file that is missing, too small or rejected simply means starting with an empty disk
        // set.
        if (size >= GPU_PIPELINE_CACHE_HEADER_BYTES && size < (1ull << 32)) {
            u8* file = (u8*)os_mem_alloc(size + QV_KB(64));
            if (file) {
                u32 got = os_read_file_range(c->path, 0, (u32)size, file);
                GpuPipelineCacheIdentity id = {c->backend, c->vendor_id, c->device_id, c->driver_version, c->uuid_lo,
                                               c->uuid_hi};
                u64 at = 0, data_size = 0, count = 0;
                // A short read is refused before parsing, since the tail of the buffer would not
                // come from the file.
                if (got == size && gpu_pipeline_cache_parse(file, size, &id, &at, &data_size, &count)) {
                    const u8* data = file + at;
                    // Only the data section is kept, in an allocation of its own, so the whole
                    // file image can be released below.
                    c->disk = (u8*)os_mem_alloc(data_size);
                    if (c->disk) {
                        memcpy(c->disk, data, data_size);
                        c->disk_size = data_size;
                        c->disk_count = count;
                    }
                }
                os_mem_release(file, size + QV_KB(64));
            }
        }
    }
    QV_INFO("gpu", GPU_MSG_PIPELINE_CACHE_STARTED, c->disk_count ? GPU_MSG_PIPELINE_CACHE_LOADED : GPU_MSG_PIPELINE_CACHE_EMPTY,
            c->disk_count);
}

// Lower bound of key among the new entries.
static u32 lower_bound(u64 key) {
    // Returns the first index whose key is not less than the wanted one, or count when there is
    // none. With keys 10, 20, 30, key 20 gives 1, key 25 gives 2 and key 40 gives 3. The result is
    // therefore both the place to test for a match and the place to insert. The caller holds the
    // lock.
    u32 lo = 0, hi = g_cache.count;
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (g_cache.entries[mid].key < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Any thread.
static b32 cache_lookup(void*, u64 key, const void** data, u64* size) {
    CacheState* c = &g_cache;
    if (!c->on) return 0;
    // The blob pointer stays usable after the unlock: an insert may move the CacheEntry array, but
    // never the blobs it points to.
    os_mutex_lock(c->lock);
    u32 i = lower_bound(key);
    b32 found = i < c->count && c->entries[i].key == key;
    if (found) {
        *data = c->entries[i].data;
        *size = c->entries[i].size;
    }
    os_mutex_unlock(c->lock);
    if (found) return 1;
    // The disk section does not change between loads, so this search needs no lock. It is the same
    // lower bound as above, run over the file's own entry table.
    u64 lo = 0, hi = c->disk_count;
    while (lo < hi) {
        u64 mid = (lo + hi) / 2;
        u64 k;
        u32 s;
        disk_entry(mid, &k, &s);
        if (k < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < c->disk_count) {
        u64 k;
        u32 s;
        const u8* p = disk_entry(lo, &k, &s);
        if (k == key) {
            *data = p;
            *size = s;
            return 1;
        }
    }
    return 0;
}

// Any thread.
static void cache_insert(void*, u64 key, const void* data, u64 size) {
    CacheState* c = &g_cache;
    // Empty blobs are refused because the parse rejects a file that contains one; sizes from 4 GiB
    // up do not fit the 32-bit size field.
    if (!c->on || size == 0 || size >= (1ull << 32)) return;
    // Allocated and copied before taking the lock, to hold it briefly. The exits below must
    // release the copy again.
    u8* copy = (u8*)os_mem_alloc(size);
    if (!copy) return;
    memcpy(copy, data, size);
    os_mutex_lock(c->lock);
    u32 i = lower_bound(key);
    // Two workers can compile the same key at once; the first blob stays and the second is
    // dropped. Only new entries are checked here, and a key that is also on disk is settled by the
    // merge in serialise.
    if (i < c->count && c->entries[i].key == key) {
        os_mutex_unlock(c->lock);
        os_mem_release(copy, size);
        return;
    }
    if (c->count == c->capacity) {
        // Capacity doubles from 256: 256, 512, 1024. A failed allocation drops this one entry and
        // leaves the old array intact.
        u32 capacity = c->capacity ? c->capacity * 2 : 256;
        auto* grown = (CacheEntry*)os_mem_alloc((u64)capacity * sizeof(CacheEntry));
        if (!grown) {
            os_mutex_unlock(c->lock);
            os_mem_release(copy, size);
            return;
        }
        if (c->entries) {
            memcpy(grown, c->entries, (u64)c->count * sizeof(CacheEntry));
            os_mem_release(c->entries, (u64)c->capacity * sizeof(CacheEntry));
        }
        c->entries = grown;
        c->capacity = capacity;
    }
    // Shifts the tail up by one so that the array stays sorted. For an insert at the end, i equals
    // count and nothing moves.
    memmove(&c->entries[i + 1], &c->entries[i], (u64)(c->count - i) * sizeof(CacheEntry));
    c->entries[i] = CacheEntry{key, copy, (u32)size};
    c->count++;
    os_mutex_unlock(c->lock);
}

// The whole file image (a page allocation of *size bytes); null when there is nothing to write.
static u8* serialise(u64* out_size) {
    CacheState* c = &g_cache;
    *out_size = 0;
    if (!c->on) return nullptr;
    // Held across both passes: the first sizes the image and the second fills it, so an insert
    // between them would write past the allocation.
    os_mutex_lock(c->lock);
    // Merge by key: on equal keys the new entry wins.
    u64 n = 0, bytes = 0;
    {
        u64 i = 0, j = 0;
        while (i < c->disk_count || j < c->count) {
            u64 dk = 0;
            u32 ds = 0;
            if (i < c->disk_count) disk_entry(i, &dk, &ds);
            // Takes the new entry when the disk side is used up or its key is not larger. The
            // index test has to come first, as dk is just 0 once the disk entries run out. Disk
            // keys 10, 20 and new keys 20, 30 give n = 3: 10 from disk, then 20 and 30 from the
            // new set, with the disk's 20 stepped over.
            if (j < c->count && (i >= c->disk_count || c->entries[j].key <= dk)) {
                if (i < c->disk_count && c->entries[j].key == dk) i++;
                bytes += c->entries[j++].size;
            } else {
                bytes += ds;
                i++;
            }
            n++;
        }
    }
    if (n == 0) {
        os_mutex_unlock(c->lock);
        return nullptr;
    }
    u64 data_size = 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * n + bytes;
    u64 total = GPU_PIPELINE_CACHE_HEADER_BYTES + data_size;
    u8* image = (u8*)os_mem_alloc(total);
    // Blob offsets and the section size are stored in 32 bits, so a larger section cannot be
    // written.
    if (!image || data_size >= (1ull << 32)) {
        os_mutex_unlock(c->lock);
        if (image) os_mem_release(image, total);
        return nullptr;
    }
    u8* data = image + GPU_PIPELINE_CACHE_HEADER_BYTES;
    wr64(data, n);
    // Blobs follow the entry table without gaps. at is the next blob's offset from the section
    // start and k the next table row; the parse requires this first offset to lie behind the
    // table.
    u64 at = 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * n, k = 0, i = 0, j = 0;
    while (i < c->disk_count || j < c->count) {
        u64 key = 0;
        u32 size = 0;
        const u8* blob = nullptr;
        u64 dk = 0;
        u32 ds = 0;
        const u8* dp = i < c->disk_count ? disk_entry(i, &dk, &ds) : nullptr;
        // Has to make the same choices as the counting pass above, or n and the allocated size
        // would no longer match what is written.
        if (j < c->count && (!dp || c->entries[j].key <= dk)) {
            if (dp && c->entries[j].key == dk) i++;
            key = c->entries[j].key;
            size = c->entries[j].size;
            blob = c->entries[j].data;
            j++;
        } else {
            key = dk;
            size = ds;
            blob = dp;
            i++;
        }
        u8* e = data + 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * k++;
        wr64(e, key);
        wr32(e + 8, (u32)at);
        wr32(e + 12, size);
        memcpy(data + at, blob, size);
        at += size;
    }
    // Everything up to count is now in the image, so the next save tick measures only later
    // additions. Done under the lock, so no insert can fall between the copy and this mark.
    c->saved_count = c->count;
    os_mutex_unlock(c->lock);
    wr64(image, BLOB_ASSET_MAGIC);
    wr64(image + AT(header.asset_size), total);
    wr64(image + AT(header.asset_type_hash), type_hash());
    wr32(image + AT(header.version), BLOB_ASSET_VERSION);
    wr32(image + AT(cache_version), GPU_PIPELINE_CACHE_VERSION);
    wr32(image + AT(backend), c->backend);
    wr32(image + AT(vendor_id), c->vendor_id);
    wr32(image + AT(device_id), c->device_id);
    wr64(image + AT(driver_version), c->driver_version);
    wr64(image + AT(uuid_lo), c->uuid_lo);
    wr64(image + AT(uuid_hi), c->uuid_hi);
    // The offset is relative to the descriptor, so this value places the data section directly
    // behind the header.
    wr32(image + AT_DATA, GPU_PIPELINE_CACHE_HEADER_BYTES - AT_DATA);
    wr32(image + AT_DATA + 4, (u32)data_size);
    wr32(image + AT_DATA + 8, 1);
    wr32(image + AT_DATA + 12, fnv1a32_cstr("u8"));
    *out_size = total;
    return image;
}

// ---------------------------------------------------------------------------
// Compile pool

static void worker_main(void*) {
    CompilePool* p = &g_pool;
    for (;;) {
        // Each post stands for one queued slot, so a worker that gets past the wait finds an entry
        // and need not test for an empty ring.
        os_semaphore_wait(p->semaphore);
        os_mutex_lock(p->mutex);
        u32 slot = p->ring[p->read % GPU_COMPILE_JOB_SLOTS];
        p->read++;
        os_mutex_unlock(p->mutex);
        CompileJob* job = &p->jobs[slot];
        u32 state = 1;
        if (job->save) {
            os_write_file(g_cache.path, job->image, job->image_size);
            os_mem_release(job->image, job->image_size);
            job->image = nullptr;
        } else {
            // Linked here because the description was copied by value into the job; the link runs
            // on the job's own copy, just before it is used.
            if (!job->compute) vulkan_graphics_desc_link(&job->graphics);
            // The job's key goes along with the create call. Both workers can be in here at once,
            // which is why the cache hooks take the cache lock.
            job->result = vulkan_create_pipeline_state(job->compute, &job->graphics.info, &job->compute_info, job->key,
                                                       &job->pipeline);
            state = job->result == VK_SUCCESS ? 1 : 2;
        }
        // Must be the last access to the job: once state is nonzero, the other side may read the
        // results and reuse the slot. The exchange pairs with the acquire loads in poll, reap and
        // the waits.
        atomic_exchange(&p->slots[slot].state, state);
    }
}

// A free slot's job, cleared; null when all are in use (the caller then works synchronously).
static CompileJob* gpu_compile_job_create(u32* out_slot, const char* name) {
    CompilePool* p = &g_pool;
    // Made on first use, so a process that never submits a job does not pay for the array.
    if (!p->jobs) {
        p->jobs = (CompileJob*)os_mem_alloc(sizeof(CompileJob) * GPU_COMPILE_JOB_SLOTS);
        if (!p->jobs) return nullptr;
    }
    for (u32 i = 0; i < GPU_COMPILE_JOB_SLOTS; ++i) {
        CompileSlot* s = &p->slots[i];
        if (s->in_use) continue;
        // A plain store is enough, because no worker knows of this slot until it is put in the
        // ring.
        s->state = 0;
        s->abandoned = 0;
        s->in_use = 1;
        p->in_flight++;
        memset(&p->jobs[i], 0, sizeof(CompileJob));
        p->jobs[i].name = name;
        *out_slot = i;
        return &p->jobs[i];
    }
    return nullptr;
}

static void job_free(u32 slot) {
    g_pool.slots[slot].in_use = 0;
    g_pool.in_flight--;
}

// At the process's end: the driver's and the validation layer's globals are torn down after the
// exit handlers, so a worker still inside a compile then would crash in them (or hang the leak
// checker, which stops every thread).
static void finish_at_exit() { gpu_compile_jobs_finish(); }

static void gpu_compile_submit(u32 slot) {
    CompilePool* p = &g_pool;
    if (!p->started) {
        // Both must exist before the threads do, since worker_main waits on the semaphore straight
        // away.
        p->mutex = os_mutex_create();
        p->semaphore = os_semaphore_create(0);
        // Registered after the driver and the layer have set up their globals (the device exists),
        // so the wait runs before those are destroyed.
        atexit(finish_at_exit);
        for (u32 i = 0; i < 2; ++i) {
            OsHandle* t = os_thread_create(worker_main, nullptr);
            if (!t) {
                QV_ERROR("gpu", GPU_MSG_COMPILE_THREAD_FAILED);
                continue;
            }
            os_thread_set_name(t, "gpu-compile");
            os_thread_detach(t);
        }
        p->started = 1;
    }
    os_mutex_lock(p->mutex);
    p->ring[p->write % GPU_COMPILE_JOB_SLOTS] = slot;
    p->write++;
    os_mutex_unlock(p->mutex);
    // The job is already in the ring either way; only the wake-up is held back until
    // gpu_compile_set_deferred(0) pays it out.
    if (p->deferred) {
        p->deferred_wakes++;
    } else {
        os_semaphore_post(p->semaphore);
    }
}

// Polls done() every millisecond for at most timeout_us, waking deferred jobs while it waits (a
// wait on them would never end). 1 when done() held.
template <typename Done>
static b32 wait_for_jobs(u64 timeout_us, Done done) {
    // done() is tested before the time limit, so work that finishes during the last sleep still
    // counts. waited adds up the requested sleeps, not measured time: a limit of 10000000 allows
    // 10000 sleeps.
    for (u64 waited = 0;; waited += 1000) {
        if (done()) return 1;
        if (waited >= timeout_us) return 0;
        if (g_pool.deferred) gpu_compile_set_deferred(0);
        os_sleep_us(1000);
    }
}

void gpu_compile_jobs_finish() {
    CompilePool* p = &g_pool;
    // Without a first submit there are no workers and nothing to wait for.
    if (!p->started) return;
    wait_for_jobs(FINISH_WAIT_US, [p] {
        // Waits only until results are published and frees no slot; collecting them is left to
        // gpu_compile_jobs_reap.
        for (u32 i = 0; i < GPU_COMPILE_JOB_SLOTS; ++i) {
            if (p->slots[i].in_use && atomic_load_acquire(&p->slots[i].state) == 0) return false;
        }
        return true;
    });
}

u32 gpu_compile_set_deferred(u32 on) {
    CompilePool* p = &g_pool;
    p->deferred = on != 0;
    if (!on) {
        // Posts once for each job held back: three submits while deferred give three posts here,
        // enough for the workers to drain all three.
        for (; p->deferred_wakes; --p->deferred_wakes) os_semaphore_post(p->semaphore);
    }
    return 1;
}

static b32 compile_graphics_async(void*, u64 handle, VulkanPipeline* record, const void* desc) {
    u32 slot = 0;
    // The name is kept as a pointer, not copied, and is read again if a failure is logged.
    CompileJob* job = gpu_compile_job_create(&slot, record->name);
    if (!job) return 0;
    job->graphics = *(const VulkanGraphicsDesc*)desc;
    // Layout and modules are noted in the job as well, so that they can be released through it if
    // the pipeline is gone before the compile is collected.
    job->layout = record->bl.layout;
    job->modules[0] = record->vs_module;
    job->modules[1] = record->fs_module;
    job->key = record->key;
    job->handle_slot = gpu_handle_slot(handle);
    job->handle_generation = gpu_handle_generation(handle);
    // Stored plus one, so that 0 can mean "no job": slot 0 becomes reference 1.
    record->compile_job = slot + 1;
    gpu_compile_submit(slot);
    return 1;
}

static b32 compile_compute_async(void*, u64 handle, VulkanComputePipeline* record) {
    u32 slot = 0;
    CompileJob* job = gpu_compile_job_create(&slot, nullptr);
    if (!job) return 0;
    job->compute = 1;
    // The stage is embedded by value in this structure, so unlike the graphics description it
    // needs no linking after the copy.
    VkComputePipelineCreateInfo* ci = &job->compute_info;
    ci->sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    ci->stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci->stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci->stage.module = record->module;
    ci->stage.pName = "main";
    // Set twice on purpose: this one is used for the creation, the job's own layout field for a
    // release after abandonment.
    ci->layout = record->bl.layout;
    job->layout = record->bl.layout;
    job->modules[0] = record->module;
    job->key = record->key;
    job->handle_slot = gpu_handle_slot(handle);
    job->handle_generation = gpu_handle_generation(handle);
    record->compile_job = slot + 1;
    gpu_compile_submit(slot);
    return 1;
}

static void gpu_compile_job_poll(void*, u32* job_ref, VkPipeline* pipeline, b32* failed) {
    if (!*job_ref) return;
    u32 slot = *job_ref - 1;
    // The acquire load makes the pipeline and result written by the worker visible before they are
    // read below. While the state is 0, the reference is kept and a later poll tries again.
    u32 state = atomic_load_acquire(&g_pool.slots[slot].state);
    if (state == 0) return;
    CompileJob* job = &g_pool.jobs[slot];
    if (state == 1) {
        *pipeline = job->pipeline;
    } else {
        *failed = 1;
        vulkan_note_result(job->result);
        QV_ERROR("gpu", GPU_MSG_PIPELINE_COMPILE_FAILED, job->compute ? "compute_" : "", job->name ? job->name : "unnamed",
                 fmt_hex((u32)job->result));
    }
    // The slot can be reused at once, so the reference has to be cleared with it; a stale one
    // would point at someone else's job.
    job_free(slot);
    *job_ref = 0;
}

static void compile_job_abandon(void*, u32 job_ref) {
    // Only marks the slot. A worker may still be using the modules and layout, so the release
    // waits until gpu_compile_jobs_reap sees the job finished.
    if (job_ref) g_pool.slots[job_ref - 1].abandoned = 1;
}

// Releases what an abandoned job owns (its pipeline was destroyed; the GPU never used its objects).
static void release_abandoned(CompileJob* job) {
    VkDevice device = g_gpu->device;
    // The pipeline is null after a failed compile, and a compute job fills only the first module,
    // hence the tests.
    if (job->pipeline) vkDestroyPipeline(device, job->pipeline, nullptr);
    if (job->layout) vkDestroyPipelineLayout(device, job->layout, nullptr);
    for (VkShaderModule m : job->modules) {
        if (m) vkDestroyShaderModule(device, m, nullptr);
    }
}

void gpu_compile_jobs_reap() {
    CompilePool* p = &g_pool;
    // in_flight falls as slots are freed, which ends the scan early once nothing is left.
    for (u32 i = 0; i < GPU_COMPILE_JOB_SLOTS && p->in_flight; ++i) {
        CompileSlot* s = &p->slots[i];
        if (!s->in_use || atomic_load_acquire(&s->state) == 0) continue;
        CompileJob* job = &p->jobs[i];
        // Saves are handled first: they have no pipeline handle and own no Vulkan objects, and the
        // worker has already released the image.
        if (job->save) {
            g_cache.save_in_flight = 0;
            job_free(i);
        } else if (s->abandoned) {
            release_abandoned(job);
            job_free(i);
        } else {
            u64 id = gpu_handle_make(job->handle_slot, job->handle_generation);
            if (job->compute) {
                VulkanComputePipeline* r = vulkan_resolve_compute_pipeline(id);
                if (r) gpu_compile_job_poll(nullptr, &r->compile_job, &r->pipeline, &r->compile_failed);
            } else {
                VulkanPipeline* r = vulkan_resolve_pipeline(id);
                if (r) gpu_compile_job_poll(nullptr, &r->compile_job, &r->pipeline, &r->compile_failed);
            }
            // A poll that collected the job has freed the slot, so in_use tells whether the record
            // was still there to take the result.
            if (s->in_use) {
                // The pipeline is gone without having marked its job: nothing else owns the result.
                release_abandoned(job);
                job_free(i);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Saves

void gpu_pipeline_cache_save_tick() {
    CacheState* c = &g_cache;
    if (c->save_in_flight || !c->on) return;
    // Workers may be inserting at this moment, so both counts are read under the lock.
    os_mutex_lock(c->lock);
    u32 added = c->count - c->saved_count;
    os_mutex_unlock(c->lock);
    if (added < GPU_PIPELINE_CACHE_SAVE_EVERY) return;
    u32 slot = 0;
    CompileJob* job = gpu_compile_job_create(&slot, nullptr);
    if (!job) return;
    job->save = 1;
    // The image is built on the calling thread and the worker only writes it out, so entries
    // inserted later cannot change a file already under way.
    job->image = serialise(&job->image_size);
    if (!job->image) {
        job_free(slot);
        return;
    }
    c->save_in_flight = 1;
    // Remembered so that gpu_pipeline_cache_save can wait for exactly this job.
    c->save_slot = slot;
    gpu_compile_submit(slot);
}

void gpu_pipeline_cache_save() {
    CacheState* c = &g_cache;
    if (!c->on) return;
    // A periodic save may still be writing the same file: let it finish first.
    if (c->save_in_flight &&
        wait_for_jobs(SAVE_WAIT_US, [c] { return atomic_load_acquire(&g_pool.slots[c->save_slot].state) != 0; })) {
        // Does what the reap would have done for this slot, so that the job is not left counted as
        // in flight.
        c->save_in_flight = 0;
        job_free(c->save_slot);
    }
    // Unlike the periodic save, this one builds and writes the file on the calling thread and does
    // not depend on a worker.
    u64 size = 0;
    u8* image = serialise(&size);
    if (!image) return;
    os_write_file(c->path, image, size);
    os_mem_release(image, size);
}

// ---------------------------------------------------------------------------
// Hooks

static void hook_load(void*, GpuDeviceState*) { gpu_pipeline_cache_load(); }
static void hook_reap(void*) { gpu_compile_jobs_reap(); }
static void hook_save_tick(void*) { gpu_pipeline_cache_save_tick(); }
// Waiting alone leaves finished jobs in their slots; the reap then hands over their pipelines or
// releases what abandoned ones own.
static void hook_finish(void*) {
    gpu_compile_jobs_finish();
    gpu_compile_jobs_reap();
}

// Connects the Vulkan backend to this cache and pool through function pointers. The leading void*
// that each hook takes is not used here, because all state lives in g_cache and g_pool.
void vulkan_pipeline_cache_install_hooks() {
    GpuBackendHooks* h = &gpu_vulkan_hooks;
    h->load_pipeline_cache = hook_load;
    h->reap_compile_jobs = hook_reap;
    h->finish_compile_jobs = hook_finish;
    h->pipeline_cache_save_tick = hook_save_tick;
    h->pipeline_cache_lookup = cache_lookup;
    h->pipeline_cache_insert = cache_insert;
    h->compile_compute_async = compile_compute_async;
    h->compile_graphics_async = compile_graphics_async;
    h->compile_job_poll = gpu_compile_job_poll;
    h->compile_job_abandon = compile_job_abandon;
}
