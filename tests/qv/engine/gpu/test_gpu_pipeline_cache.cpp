// The pipeline cache file and asynchronous compilation on lavapipe.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "gpu_test_graphics_shaders.h"
#include "gpu_test_shaders.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_pipeline_cache.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/lib/blob_asset.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/test_files.h"

namespace {

// Pipelines compile slowly under the validation layer's GPU-assisted checks on a loaded machine.
const int SETTLE_MS = 30000;

// A pipeline whose key differs by its depth bias (so every n gives a new cache entry).
GpuPipelineDesc variant(u32 n) {
    GpuPipelineDesc d = {};
    d.name = "variant";
    d.vs_code = gpu_test_graphics_shaders_triangle_vs;
    d.fs_code = gpu_test_graphics_shaders_color_ps;
    d.uniform_block_count = 1;
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
    d.vertex_layout.stride = 8;
    d.vertex_layout.attr_count = 1;
    d.vertex_layout.attrs[0] = {GPU_VERTEX_FORMAT_FLOAT2, 0, 0};
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.depth_bias = (f32)(1000 + n);
    return d;
}

u64 rd64(const std::string& f, size_t at) {
    u64 v;
    memcpy(&v, f.data() + at, 8);
    return v;
}

class GpuPipelineCache : public GpuDeviceTest {};

TEST_F(GpuPipelineCache, SavedAfterSixteenPipelinesReloadedAndRefusedWhenUnsorted) {
    gpu_pipeline_cache_load();  // start from an empty cache: no file yet in this process's folder
    const std::string path = gpu_pipeline_cache_path();
    ASSERT_NE(path, "");
    EXPECT_NE(path.find("/pipeline_cache/vulkan.qva"), std::string::npos);
    std::vector<GpuPipeline> made;
    for (u32 i = 0; i < 15; ++i) {
        GpuPipelineDesc d = variant(i);
        made.push_back(gpu_make_pipeline_counted(&d));
    }
    EXPECT_EQ(gpu_pipeline_cache_new_count(), 15u);
    run_frames(2);
    EXPECT_FALSE(gpu_pipeline_cache_save_in_flight()) << "15 new entries start no save";
    EXPECT_FALSE(test_path_exists(path));
    GpuPipelineDesc again = variant(0);
    made.push_back(gpu_make_pipeline_counted(&again));
    EXPECT_EQ(gpu_pipeline_cache_new_count(), 15u) << "the same pipeline twice is one entry";
    GpuPipelineDesc d16 = variant(15);
    made.push_back(gpu_make_pipeline_counted(&d16));
    gpu_begin_frame();  // the 16th starts the periodic save
    EXPECT_TRUE(gpu_pipeline_cache_save_in_flight());
    gpu_end_frame();
    ASSERT_TRUE(test_eventually(
        [&] {
            run_frames(1);
            return !gpu_pipeline_cache_save_in_flight();
        },
        SETTLE_MS));
    std::string file = test_read_file(path);
    ASSERT_GE(file.size(), (size_t)GPU_PIPELINE_CACHE_HEADER_BYTES);
    EXPECT_EQ(rd64(file, 0), BLOB_ASSET_MAGIC);
    EXPECT_EQ(rd64(file, 8), file.size());
    EXPECT_EQ(rd64(file, GPU_PIPELINE_CACHE_HEADER_BYTES), 16u) << "16 entries";

    // A restart reads them back; the pipelines are then found in the cache.
    {
        LogCapture log;
        gpu_pipeline_cache_load();
        EXPECT_TRUE(log.has(LOG_INFO, "gpu", gpu_msg(GPU_MSG_PIPELINE_CACHE_STARTED, GPU_MSG_PIPELINE_CACHE_LOADED, 16u)));
    }
    EXPECT_EQ(gpu_pipeline_cache_disk_count(), 16u);
    GpuPipelineDesc hit = variant(3);
    made.push_back(gpu_make_pipeline_counted(&hit));
    EXPECT_EQ(gpu_pipeline_status(made.back()), GPU_PIPELINE_READY);
    EXPECT_EQ(gpu_pipeline_cache_new_count(), 0u) << "a cached pipeline adds nothing";

    // Keys out of order, an entry past the data, a short file: the whole file is refused and the
    // cache starts empty.
    std::string bad = file;
    size_t table = GPU_PIPELINE_CACHE_HEADER_BYTES + 8;
    std::swap_ranges(bad.begin() + table, bad.begin() + table + 8, bad.begin() + table + 16);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string past = file;
    u32 huge = 0x7FFFFFF0u;
    memcpy(&past[table + 12], &huge, 4);  // the first entry's size reaches past the data
    std::string short_file = file.substr(0, file.size() - 1);
    for (const Case& c : {Case{"unsorted keys", bad}, Case{"entry past the data", past}, Case{"truncated", short_file}}) {
        test_write_file(path, c.bytes);
        LogCapture log;
        gpu_pipeline_cache_load();
        EXPECT_TRUE(log.has(LOG_INFO, "gpu", gpu_msg(GPU_MSG_PIPELINE_CACHE_STARTED, GPU_MSG_PIPELINE_CACHE_EMPTY, 0u)))
            << c.what;
        EXPECT_EQ(gpu_pipeline_cache_disk_count(), 0u) << c.what;
    }
    // The next save replaces the refused file.
    gpu_pipeline_cache_save();
    EXPECT_EQ(test_read_file(path), short_file) << "nothing new to save: no file written";
    for (GpuPipeline p : made) gpu_destroy_pipeline_counted(p);
    GpuPipelineDesc fresh = variant(99);
    GpuPipeline pf = gpu_make_pipeline_counted(&fresh);
    gpu_pipeline_cache_save();
    std::string rewritten = test_read_file(path);
    ASSERT_GE(rewritten.size(), (size_t)GPU_PIPELINE_CACHE_HEADER_BYTES + 8);
    EXPECT_EQ(rd64(rewritten, GPU_PIPELINE_CACHE_HEADER_BYTES), 1u);
    gpu_destroy_pipeline_counted(pf);
}

TEST_F(GpuPipelineCache, AsynchronousCompilationMovesFromCompilingToReady) {
    gpu_compile_set_deferred(1);
    GpuPipelineDesc d = variant(200);
    d.compile_async = 1;
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    ASSERT_NE(gpu_pipeline_id(p), 0u);
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_COMPILING);
    GpuPipelineDesc gone_desc = variant(201);
    gone_desc.compile_async = 1;
    GpuPipeline gone = gpu_make_pipeline_counted(&gone_desc);
    EXPECT_EQ(gpu_compile_jobs_in_flight(), 2u);
    gpu_destroy_pipeline_counted(gone);  // destroyed while its job waits: released by the poll later
    run_frames(2);
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_COMPILING) << "deferred jobs do not run";
    gpu_compile_set_deferred(0);
    EXPECT_TRUE(test_eventually([&] { return gpu_pipeline_status(p) == GPU_PIPELINE_READY; }, SETTLE_MS));
    EXPECT_TRUE(test_eventually(
        [&] {
            run_frames(1);
            return gpu_compile_jobs_in_flight() == 0;
        },
        SETTLE_MS));
    EXPECT_EQ(gpu_pipeline_status(gone), GPU_PIPELINE_FAILED);
    gpu_destroy_pipeline_counted(p);

    // Compute pipelines take the same workers.
    GpuComputePipelineDesc c = {};
    c.name = "square async";
    c.cs_code = gpu_test_shaders_square_cs;
    c.uav_buffer_count = 1;
    c.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
    c.push_constants_size = 4;
    c.compile_async = 1;
    gpu_compile_set_deferred(1);
    GpuComputePipeline cp = gpu_make_compute_pipeline_counted(&c);
    EXPECT_EQ(gpu_compute_pipeline_status(cp), GPU_PIPELINE_COMPILING);
    gpu_compile_set_deferred(0);
    EXPECT_TRUE(test_eventually([&] { return gpu_compute_pipeline_status(cp) == GPU_PIPELINE_READY; }, SETTLE_MS));
    gpu_destroy_compute_pipeline_counted(cp);
}

// What shutdown and the process's exit wait for: every job queued, deferred or running has ended
// when the wait returns, so that the next poll reaps them all and no worker is left inside the
// driver (the layer's globals go at exit, and a compile still running then crashed in them).
TEST_F(GpuPipelineCache, FinishingWaitsForEveryCompileInFlight) {
    gpu_compile_set_deferred(1);
    std::vector<GpuPipeline> kept;
    for (u32 i = 0; i < 3; ++i) {
        GpuPipelineDesc d = variant(250 + i);
        d.compile_async = 1;
        kept.push_back(gpu_make_pipeline_counted(&d));
    }
    GpuPipelineDesc gone_desc = variant(260);
    gone_desc.compile_async = 1;
    GpuPipeline gone = gpu_make_pipeline_counted(&gone_desc);
    gpu_destroy_pipeline_counted(gone);
    EXPECT_EQ(gpu_compile_jobs_in_flight(), 4u);
    gpu_compile_jobs_finish();  // wakes the deferred jobs and waits for them
    gpu_compile_jobs_reap();
    EXPECT_EQ(gpu_compile_jobs_in_flight(), 0u);
    for (GpuPipeline p : kept) {
        EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);
        gpu_destroy_pipeline_counted(p);
    }
    gpu_compile_jobs_finish();  // nothing in flight: returns at once
}

TEST_F(GpuPipelineCache, ShutdownSaveWaitsForThePeriodicSave) {
    gpu_pipeline_cache_load();
    const std::string path = gpu_pipeline_cache_path();
    std::vector<GpuPipeline> made;
    for (u32 i = 0; i < GPU_PIPELINE_CACHE_SAVE_EVERY; ++i) {
        GpuPipelineDesc d = variant(300 + i);
        made.push_back(gpu_make_pipeline_counted(&d));
    }
    gpu_compile_set_deferred(1);  // the periodic save is queued but does not run yet
    run_frames(1);
    ASSERT_TRUE(gpu_pipeline_cache_save_in_flight());
    GpuPipelineDesc late = variant(400);
    made.push_back(gpu_make_pipeline_counted(&late));
    gpu_pipeline_cache_save();  // lets the periodic save finish, then writes everything
    // (The file of an earlier test, or a job it left running, may add entries of their own.)
    u32 entries = gpu_pipeline_cache_new_count() + gpu_pipeline_cache_disk_count();
    EXPECT_GE(entries, GPU_PIPELINE_CACHE_SAVE_EVERY + 1);
    EXPECT_FALSE(gpu_pipeline_cache_save_in_flight());
    std::string file = test_read_file(path);
    ASSERT_GE(file.size(), (size_t)GPU_PIPELINE_CACHE_HEADER_BYTES + 8);
    EXPECT_EQ(rd64(file, 8), file.size());
    EXPECT_EQ(rd64(file, GPU_PIPELINE_CACHE_HEADER_BYTES), entries) << "the later save is the one on disk";
    run_frames(1);
    for (GpuPipeline p : made) gpu_destroy_pipeline_counted(p);
}

}  // namespace
