// UI quads on lavapipe. (1) CPU translation of 10,000 rectangles with borders and drop shadows
// (30,000 quad records, staged, appended and drawn into an open pass) against a memcpy of the same
// quad records; goal <= 10x. (2) Frame time of 8192 rounded quads at 1280x720 through ui_quad
// against the same 8192 boxes drawn as plain fills from the same records by a flat-colour
// pipeline, each frame recorded, submitted and waited for (lavapipe rasterises on the CPU, so the
// frame's wall time is its GPU time); goal <= 2x, for a hardware GPU: on the CPU driver the ratio
// prices the driver's rasteriser and is not judged. Both sides upload their quad records in the
// frame. The CPU side of the same frames is judged: the seconds each takes to record (the UI's
// translation of the commands, its upload and draws; the peer's upload of the records and its one
// draw). Goal: the UI's at most 10x the peer's, as for (1). Variants alternate rep by
// rep; ratios are medians of per-rep ratios.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "bench_ui_quads_shaders.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/ui/ui.h"

static Lyt_RenderCommand rect_cmd(u32 kind, f32 x, f32 y, f32 w, f32 h, void* ext) {
    Lyt_RenderCommand c = {};
    c.boundingBox = Lyt_BoundingBox{x, y, w, h};
    c.commandType = kind;
    c.transform = Lyt_Transform2D{1, 0, 0, 1, 0, 0};
    c.opacity = 1;
    c.userData = ext;
    if (kind == LYT_RENDER_COMMAND_TYPE_RECTANGLE) {
        c.renderData.rectangle.backgroundColor = Lyt_Color{80, 120, 200, 255};
        c.renderData.rectangle.cornerRadius = Lyt_CornerRadius{6, 6, 6, 6};
    } else {
        c.renderData.border.color = Lyt_Color{255, 255, 255, 255};
        c.renderData.border.cornerRadius = Lyt_CornerRadius{6, 6, 6, 6};
        c.renderData.border.width = Lyt_BorderWidth{1, 1, 1, 1, 0};
    }
    return c;
}

int main() {
    char dir[] = "/tmp/bench_ui_quads.XXXXXX";
    BENCH_CHECK(mkdtemp(dir) != nullptr, "no temporary folder");
    setenv("LOCALAPPDATA", dir, 1);
    bench_gpu_start();
    log_set_min_level(LOG_ERROR);  // staging flushes warn every time by design

    GpuRenderTargetDesc td = {};
    td.name = "bench ui";
    td.width = 1280;
    td.height = 720;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuRenderTarget rt = gpu_make_render_target(&td);
    UIInitDesc d = {};
    d.render_target = rt;
    d.font_cache_dir = "";
    d.initial_quad_instances = 32768;
    UISystem* ui = ui_create(&d, nullptr);
    BENCH_CHECK(rt.id && ui->ready && gpu_pipeline_status(ui->pipe_quad) == GPU_PIPELINE_READY,
                "the target or the UI pipeline could not be made");

    // (1) 10,000 elements, each a rectangle and a border carrying one drop shadow.
    const u32 elements = 10000;
    std::vector<UIElementExt> exts(elements);
    std::vector<Lyt_RenderCommand> cmds;
    cmds.reserve(elements * 2);
    for (u32 i = 0; i < elements; ++i) {
        UIElementExt& e = exts[i];
        memset(&e, 0, sizeof e);
        e.tag = UI_EXT_TAG;
        e.painted_command = -1;
        e.backdrop_job = -1;
        e.layer_count = 1;
        e.layers[0] = UIShadowLayer{{0, 0, 0, 120}, 0, 2, 4, 0, 0};
        e.border_left = e.border_right = e.border_top = e.border_bottom = 1;
        const f32 x = (f32)((i * 37) % 1240), y = (f32)((i * 53) % 680);
        cmds.push_back(rect_cmd(LYT_RENDER_COMMAND_TYPE_RECTANGLE, x, y, 40, 40, &e));
        cmds.push_back(rect_cmd(LYT_RENDER_COMMAND_TYPE_BORDER, x, y, 40, 40, &e));
    }
    const u32 quads = elements * 3;
    std::vector<u8> src((size_t)quads * sizeof(UIQuadInstance), 1), dst(src.size());
    BenchRuns cpu = bench_alternate(
        15,
        [&]() -> double {
            gpu_begin_frame();
            ui_buffers_frame_check(ui);
            GpuPassDesc pass = {};
            pass.render_target = rt;
            gpu_begin_pass(&pass);
            const u32 before = ui->quads_this_frame;
            const double t0 = bench_seconds();
            ui_render_commands(ui, cmds.data(), (i32)cmds.size());
            const double t = bench_seconds() - t0;
            BENCH_CHECK(ui->quads_this_frame - before == quads, "translated %u quads, expected %u",
                        ui->quads_this_frame - before, quads);
            gpu_end_pass();
            gpu_end_frame();
            gpu_wait_idle();
            return t;
        },
        [&]() -> double {
            const double t0 = bench_seconds();
            memcpy(dst.data(), src.data(), src.size());
            const double t = bench_seconds() - t0;
            bench_consume(dst[dst.size() / 2]);
            return t;
        });
    BENCH_CHECK(ui->dropped_quad_batches == 0, "quad batches were dropped");
    bench_print("ui_translate_10000_rects_us", cpu.median(0) * 1e6, "us");
    bench_print("ui_translate_memcpy_peer_us", cpu.median(1) * 1e6, "us");
    bench_print_ratio("ui_translate_vs_memcpy", cpu, 0, 1, "peer memcpy of the quad records", bench_at_most(10));

    // (2) 8192 rounded quads against plain fills of the same boxes.
    const u32 n = 8192;
    std::vector<Lyt_RenderCommand> boxes;
    for (u32 i = 0; i < n; ++i)
        boxes.push_back(rect_cmd(LYT_RENDER_COMMAND_TYPE_RECTANGLE, (f32)((i * 37) % 1240), (f32)((i * 53) % 680), 40,
                                 40, nullptr));
    // The peer reads the very records the UI stages.
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    ui_render_commands(ui, boxes.data(), (i32)n);
    gpu_end_pass();
    gpu_end_frame();
    BENCH_CHECK(ui->quad_staging_count == n, "staged %u quads, expected %u", ui->quad_staging_count, n);
    // The peer uploads the same records each frame, as the UI does.
    const std::vector<UIQuadInstance> staged(ui->quad_staging, ui->quad_staging + n);
    GpuBufferDesc bd = {};
    bd.kind = 3;
    bd.usage = GPU_BUFFER_CPU_WRITE;
    bd.size = n * (u32)sizeof(UIQuadInstance);
    GpuBuffer records = gpu_make_buffer(&bd);
    GpuPipelineDesc pd = {};
    pd.name = "bench plain fill";
    pd.vs_code = bench_ui_quads_shaders_fill_vs;
    pd.fs_code = bench_ui_quads_shaders_fill_ps;
    pd.uniform_block_count = 1;
    pd.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 16, 0, 0, 0};
    pd.srv_buffer_count = 1;
    pd.srv_buffers[0] = {GPU_STAGE_VERTEX_FRAGMENT, 0, 1, 128, 0};
    pd.color_attachment_count = 1;
    pd.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    pd.blend = GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD, GPU_BLEND_ONE,
                             GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
    pd.cull_mode = GPU_CULL_NONE;
    GpuPipeline fill = gpu_make_pipeline_counted(&pd);
    BENCH_CHECK(records.id && gpu_pipeline_status(fill) == GPU_PIPELINE_READY, "the peer could not be made");
    gpu_wait_idle();

    BenchGpuRecordRuns recorded(2);  // the UI's frame's recording, the peer's
    auto ui_frame = [&] {
        recorded.add(0, bench_gpu_record_frame([&] {
            ui_buffers_frame_check(ui);
            GpuPassDesc p = {};
            p.render_target = rt;
            gpu_begin_pass(&p);
            ui_render_commands(ui, boxes.data(), (i32)n);
            gpu_end_pass();
        }));
    };
    auto fill_frame = [&] {
        recorded.add(1, bench_gpu_record_frame([&] {
            gpu_update_buffer(records, staged.data(), bd.size);
            GpuPassDesc p = {};
            p.render_target = rt;
            gpu_begin_pass(&p);
            gpu_apply_pipeline(fill);
            UIVertexUniforms u = {{1280, 720}, 0, 0};
            gpu_apply_uniform_data(0, &u, sizeof u);
            GpuBindings b = {};
            b.srv_buffer_count = 1;
            b.srv_buffers[0] = records;
            gpu_apply_bindings(&b);
            gpu_draw(6, n);
            gpu_end_pass();
        }));
    };
    ui_frame();  // warm-up
    fill_frame();
    recorded.on = 1;
    BenchRuns gpu = bench_alternate(11, ui_frame, fill_frame);
    recorded.on = 0;
    BENCH_CHECK(ui->dropped_quad_batches == 0 && !gpu_is_device_lost(), "the frames did not draw");
    bench_print("ui_8192_quads_1280x720_ms", gpu.median(0) * 1e3, "ms");
    bench_print("plain_fill_8192_quads_1280x720_ms", gpu.median(1) * 1e3, "ms");
    bench_print_ratio("ui_quads_vs_plain_fill", gpu, 0, 1,
                      "peer plain fills of the same boxes", bench_for_hardware_gpu(bench_at_most(2)));
    bench_print("ui_8192_quads_1280x720_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("plain_fill_8192_quads_1280x720_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print_ratio("ui_quads_vs_plain_fill_recording", recorded.runs, 0, 1,
                      "CPU side: the UI's translation, upload and draws; peer the records' upload and one draw", bench_at_most(10));

    gpu_destroy_pipeline_counted(fill);
    gpu_destroy_buffer(records);
    gpu_destroy_render_target(rt);
    gpu_shutdown();
    return 0;
}
