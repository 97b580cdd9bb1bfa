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
