// The pipeline cache and asynchronous pipeline compilation.
//
// Every pipeline object the layer creates goes through the cache: the driver's
// compiled form of each pipeline is kept under a 64-bit key of its description
// and stored in "<local data>/<exe>/pipeline_cache/vulkan.qva", a blob asset
// valid only for the adapter, driver and driver cache identity that wrote it.
// Pipelines marked compile_async are created on two "gpu-compile" workers;
// their status moves from compiling to ready (or failed) when polled.
//
//   gpu_init(...)                    // loads the cache
//   ... gpu_begin_frame() polls finished compiles and saves after 16 new entries ...
//   gpu_pipeline_cache_save();       // at shutdown (waits for a periodic save first)
//
// Main thread only, except where a line says otherwise.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_PIPELINE_CACHE_STARTED "Vulkan: pipeline cache % (% entries)"
#define GPU_MSG_PIPELINE_CACHE_LOADED "loaded from disk"
#define GPU_MSG_PIPELINE_CACHE_EMPTY "empty"

#define GPU_PIPELINE_CACHE_FILE "vulkan.qva"
#define GPU_PIPELINE_CACHE_DIR "pipeline_cache"
#define GPU_PIPELINE_CACHE_VERSION 2u
#define GPU_PIPELINE_CACHE_BACKEND_VULKAN 2u  // 1 is the Direct3D 12 back end's
#define GPU_PIPELINE_CACHE_HEADER_BYTES 112u
#define GPU_PIPELINE_CACHE_ENTRY_BYTES 16u
#define GPU_PIPELINE_CACHE_SAVE_EVERY 16u     // new entries that start a periodic save
#define GPU_COMPILE_JOB_SLOTS 256u

// The root record of the cache file. The data section holds a u64 entry count, then per entry
// {u64 key, u32 offset from the section's start, u32 size} sorted by key, then the blobs.
QV_REFLECT() struct GpuPipelineCacheBlob {
    BlobAssetHeader header;
    u32 cache_version;   // GPU_PIPELINE_CACHE_VERSION
    u32 backend;         // GPU_PIPELINE_CACHE_BACKEND_VULKAN
    u32 vendor_id;
    u32 device_id;
    u64 driver_version;
    u64 uuid_lo;         // the driver's pipeline-cache UUID, low and high halves
    u64 uuid_hi;
    BlobArray<u8> data;  // offset 16: the section follows the record
};
static_assert(sizeof(GpuPipelineCacheBlob) == GPU_PIPELINE_CACHE_HEADER_BYTES, "the cache file's header is 112 bytes");
static_assert(offsetof(GpuPipelineCacheBlob, cache_version) == 56 && offsetof(GpuPipelineCacheBlob, driver_version) == 72 &&
                  offsetof(GpuPipelineCacheBlob, data) == 96,
              "the cache file's fields sit where the file format has them");

// Who wrote a cache file: a file is used only by the same back end, adapter, driver and driver
// cache identity.
struct GpuPipelineCacheIdentity {
    u32 backend;
    u32 vendor_id;
    u32 device_id;
    u64 driver_version;
    u64 uuid_lo;
    u64 uuid_hi;
};

// Checks a whole cache file (header, identity, data section, and every entry: inside the data,
// after the table, keys strictly ascending). 1 with the data section's offset in the file, its
// size and the entry count; 0 for anything else. Any thread; reads only the given bytes.
b32 gpu_pipeline_cache_parse(const void* file, u64 size, const GpuPipelineCacheIdentity* identity, u64* out_data_offset,
                             u64* out_data_size, u64* out_count);

// The start-up of the cache: identity, path, the file when it is valid. Called by gpu_init; a
// second call starts the cache again from the file (the new entries of this run are dropped).
void gpu_pipeline_cache_load();
// Serialises the cache and replaces the file now, after any periodic save still writing it.
void gpu_pipeline_cache_save();
// The periodic save (once per frame, from gpu_begin_frame).
void gpu_pipeline_cache_save_tick();
// The file's path; "" when the cache is off.
const char* gpu_pipeline_cache_path();
// Entries read from the file at start-up and entries added since.
u32 gpu_pipeline_cache_disk_count();
u32 gpu_pipeline_cache_new_count();
// 1 while a periodic save job is queued or writing.
b32 gpu_pipeline_cache_save_in_flight();
// While on, submitted compile jobs wait; off wakes one worker per waiting job. Returns 1.
u32 gpu_compile_set_deferred(u32 on);
// Compile jobs in flight (slots in use).
u32 gpu_compile_jobs_in_flight();
// The per-frame poll of finished jobs (called from gpu_begin_frame).
void gpu_compile_jobs_reap();
// Waits until no compile job is queued or running (at most 10 s), waking deferred ones, so that
// no worker is inside the driver when the device or the process goes. Called by gpu_shutdown
// and, once workers have started, at the process's exit.
void gpu_compile_jobs_finish();
