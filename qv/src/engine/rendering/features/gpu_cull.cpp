/*
 * Culls instances on the GPU and turns the survivors into indirect draw commands, one region of
 * each shared buffer per view. gpu_cull_create uploads the fixed draw list and sizes everything
 * for max_views. For each view gpu_cull_run then records three dependent compute passes: clear the
 * counters, test the instances, and build commands from the counts. gpu_cull_draw later consumes
 * the commands of one view by the best indirect method the device offers, so the run must be
 * recorded before the draw. The slot arithmetic (view times draw_count or total_instances) has to
 * agree in all these places.
 */
#include "qv/src/engine/rendering/features/gpu_cull.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/lib/thread_context.h"

// Uniform records of the three passes (16-byte rows).
struct GpuCullClearParams {
    u32 draw_count, counter_base, view, pad;
};
struct GpuCullObjectParams {
    // Six planes (96 bytes), a matrix (64) and two rows of four words (32) make the 192 bytes
    // asserted below. The shader reads this layout, so fields cannot be moved on one side alone.
    vec4 planes[6];
    mat4 view_proj;
    u32 instance_count, view_bits, counter_base, visible_base;
    u32 has_hiz, hiz_mips, hiz_src_width, hiz_src_height;
};
struct GpuCullFinalizeParams {
    u32 draw_count, counter_base, visible_base, view, count_supported, pad[3];
};
static_assert(sizeof(GpuCullObjectParams) == 192, "objects pass uniform");
static_assert(sizeof(GpuCullFinalizeParams) == 32, "finalize pass uniform");

static GpuBuffer make_buffer(u32 size, u32 usage, const void* data, b32 readback, const char* label) {
    GpuBufferDesc d = {};
    d.kind = 2;
    d.usage = usage;
    // Avoids a zero-sized buffer, for example the visible list when every draw has instance_count
    // 0.
    d.size = size ? size : 4;
    d.stride = 4;
    d.data = data;
    d.allow_readback = readback;
    d.label = label;
    return gpu_make_buffer(&d);
}

GpuCull* gpu_cull_create(const GpuCullDesc* desc, Allocator* allocator) {
    QV_ASSERT_MSG(desc->draw_count != 0 && desc->max_views != 0, GPU_CULL_MSG_NO_DRAWS);
    GpuCull* c = (GpuCull*)allocator->alloc(allocator->user, sizeof(GpuCull), 16, 1);
    // Copied by value, so gpu_cull_destroy does not depend on the caller's Allocator struct still
    // existing.
    c->allocator = *allocator;
    c->draw_count = desc->draw_count;
    c->max_views = desc->max_views;
    const u64 caps = gpu_get_draw_caps();
    c->count_supported = (caps & GPU_DRAW_CAP_MULTI_DRAW_COUNT) != 0;
    // The upper 32 bits of the caps hold the multi-draw limit, the lower ones the flags. The limit
    // matters only with multi-draw; the fallback in gpu_cull_draw issues draws one by one.
    const u32 limit = (u32)(caps >> 32);
    QV_ASSERT_MSG(!(caps & GPU_DRAW_CAP_MULTI_DRAW) || c->draw_count <= limit, GPU_CULL_MSG_MULTI_DRAW_LIMIT,
                  c->draw_count, limit);
    c->clear = gpu_make_compute_pipeline_counted(gpu_cull_clear_desc());
    c->objects = gpu_make_compute_pipeline_counted(gpu_cull_objects_desc());
    c->finalize = gpu_make_compute_pipeline_counted(gpu_cull_finalize_desc());
    c->draw_instance_counts = (u32*)allocator->alloc(allocator->user, (u64)c->draw_count * 4, 4, 1);

    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u32* words = (u32*)arena_push(s.temp.arena, (u64)c->draw_count * GPU_CULL_DRAW_RECORD_BYTES, 16, 1);
    for (u32 d = 0; d < c->draw_count; ++d) {
        const GpuCullDraw* in = &desc->draws[d];
        // Eight words per draw, matching GPU_CULL_DRAW_RECORD_BYTES; the last three are not
        // written here.
        u32* w = words + d * 8;
        w[0] = in->index_count;
        w[1] = in->first_index;
        w[2] = (u32)in->base_vertex;
        // Running sum of the earlier instance counts: where this draw's range starts within a
        // view's visible list. Draws with 1000 and 50 instances start at 0 and 1000, and
        // total_instances ends at 1050. The sum relies on the context having been allocated
        // cleared.
        w[3] = c->total_instances;
        w[4] = in->instance_count;
        c->draw_instance_counts[d] = in->instance_count;
        c->total_instances += in->instance_count;
    }
    c->draws = make_buffer(c->draw_count * GPU_CULL_DRAW_RECORD_BYTES, GPU_BUFFER_STATIC, words, 0, "gpu_cull draws");
    // Closed only after make_buffer, which still reads words from the scratch arena.
    tctx_temp_end(&s.temp);

    // One slot per view and draw: 3 views of 2 draws make 6 slots, so 24 bytes of counters and 144
    // bytes of commands.
    const u32 slots = c->max_views * c->draw_count;
    c->counters = make_buffer(slots * 4, GPU_BUFFER_GPU_WRITE, nullptr, 1, "gpu_cull counters");
    c->commands = make_buffer(slots * GPU_CULL_COMMAND_BYTES, GPU_BUFFER_GPU_WRITE, nullptr, 0, "gpu_cull commands");
    // Created even without count support, because the finalize pass binds it in either case.
    c->compacted_commands =
        make_buffer(slots * GPU_CULL_COMMAND_BYTES, GPU_BUFFER_GPU_WRITE, nullptr, 0, "gpu_cull compacted commands");
    c->counts = make_buffer(c->max_views * 4, GPU_BUFFER_GPU_WRITE, nullptr, 0, "gpu_cull counts");
    c->visible = make_buffer(c->max_views * c->total_instances * 4, GPU_BUFFER_GPU_WRITE, nullptr, 0, "gpu_cull visible");
    // A 1 x 1 placeholder that fills the objects pass's texture binding when a view has no
    // pyramid; has_hiz is then 0.
    GpuStorageTextureDesc t = {};
    t.kind = GPU_TEXTURE_KIND_2D;
    t.format = GPU_TEXTURE_FORMAT_R32F;
    t.width = 1;
    t.height = 1;
    t.name = "gpu_cull: no_hiz";
    c->no_hiz = gpu_make_storage_texture(&t);
    return c;
}

void gpu_cull_destroy(GpuCull* c) {
    if (!c) return;
    gpu_destroy_compute_pipeline_counted(c->clear);
    gpu_destroy_compute_pipeline_counted(c->objects);
    gpu_destroy_compute_pipeline_counted(c->finalize);
    GpuBuffer* buffers[] = {&c->draws, &c->counters, &c->commands, &c->compacted_commands, &c->counts, &c->visible};
    for (GpuBuffer* b : buffers)
        if (gpu_handle_generation(b->id)) gpu_destroy_buffer(*b);
    if (c->no_hiz.generation) gpu_destroy_texture(c->no_hiz);
    // The allocator is copied out first because c, which holds it, is itself freed last. Pyramids
    // referenced by views are not owned here and stay alive.
    Allocator a = c->allocator;
    a.free(a.user, c->draw_instance_counts);
    a.free(a.user, c);
}

b32 gpu_cull_supported() {
    return (gpu_get_draw_caps() & (GPU_DRAW_CAP_INDIRECT | GPU_DRAW_CAP_MULTI_DRAW)) != 0;
}

void gpu_cull_run(GpuCull* c, GpuBuffer instances, u32 instance_count, const GpuCullView* views, u32 view_count,
                  u32 first_view) {
    // Summed in 64 bits so that a huge first_view cannot wrap around and pass the check.
    QV_ASSERT_MSG((u64)first_view + view_count <= c->max_views, GPU_CULL_MSG_RUN_VIEWS, first_view,
                  (u64)first_view + view_count, c->max_views);
    gpu_buffer_transition(c->commands, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(c->compacted_commands, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(c->visible, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(instances, GPU_RESOURCE_USAGE_READ);
    for (u32 i = 0; i < view_count; ++i) {
        const GpuCullView* view = &views[i];
        const u32 v = first_view + i;
        // With 2 draws and 1050 instances in total, view 1 starts at counter 2 and visible entry
        // 1050, just past view 0's ranges.
        const u32 counter_base = v * c->draw_count;
        const u32 visible_base = v * c->total_instances;
        // Inside the loop because the previous view's finalize pass left the counters in the read
        // state.
        gpu_buffer_transition(c->counters, GPU_RESOURCE_USAGE_WRITE);
        gpu_buffer_transition(c->counts, GPU_RESOURCE_USAGE_WRITE);

        gpu_apply_compute_pipeline(c->clear);
        gpu_cull_clear_apply_bindings(gpu_cull_clear_Bindings{c->counters, c->counts});
        const GpuCullClearParams clear = {c->draw_count, counter_base, v, 0};
        gpu_cull_clear_apply_uniforms(&clear);
        gpu_cull_clear_dispatch(c->draw_count);
        // The clear and objects passes both write the counters; this transition sits between them
        // so the counting starts from the cleared values.
        gpu_buffer_transition(c->counters, GPU_RESOURCE_USAGE_WRITE);

        // With no instances only this pass is skipped. Clear and finalize still run, so the view's
        // commands are rebuilt from zeroed counters instead of keeping those of an earlier run.
        if (instance_count > 0) {
            GpuCullHiz* hiz = view->hiz;
            // A pyramid that was never built has generation 0 and is treated like a null hiz:
            // frustum test only.
            const b32 has_hiz = hiz && hiz->pyramid.generation;
            gpu_apply_compute_pipeline(c->objects);
            gpu_cull_objects_apply_bindings(gpu_cull_objects_Bindings{instances, c->draws, c->counters, c->visible,
                                                                      has_hiz ? hiz->pyramid : c->no_hiz});
            GpuCullObjectParams p = {};
            memcpy(p.planes, view->frustum.planes, sizeof p.planes);
            p.view_proj = view->view_proj;
            p.instance_count = instance_count;
            p.view_bits = view->view_bits;
            p.counter_base = counter_base;
            p.visible_base = visible_base;
            if (has_hiz) {
                p.has_hiz = 1;
                p.hiz_mips = hiz->mips;
                p.hiz_src_width = hiz->src_width;
                p.hiz_src_height = hiz->src_height;
            }
            gpu_cull_objects_apply_uniforms(&p);
            gpu_cull_objects_dispatch(instance_count);
        }
        // Finalize reads the counters that the objects pass has just written, so they change state
        // before it is dispatched.
        gpu_buffer_transition(c->counters, GPU_RESOURCE_USAGE_READ);
        gpu_buffer_transition(c->counts, GPU_RESOURCE_USAGE_WRITE);

        gpu_apply_compute_pipeline(c->finalize);
        gpu_cull_finalize_apply_bindings(
            gpu_cull_finalize_Bindings{c->draws, c->counters, c->commands, c->compacted_commands, c->counts});
        const GpuCullFinalizeParams f = {c->draw_count, counter_base, visible_base, v, c->count_supported, {}};
        gpu_cull_finalize_apply_uniforms(&f);
        gpu_cull_finalize_dispatch(c->draw_count);
    }
    // Done after the loop because all views share these buffers; from here on the vertex stage
    // reads the visible list and the draws read their arguments.
    gpu_buffer_transition(c->visible, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(c->counters, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(c->commands, GPU_RESOURCE_USAGE_INDIRECT);
    gpu_buffer_transition(c->compacted_commands, GPU_RESOURCE_USAGE_INDIRECT);
    gpu_buffer_transition(c->counts, GPU_RESOURCE_USAGE_INDIRECT);
}

void gpu_cull_draw(GpuCull* c, u32 view) {
    QV_ASSERT_MSG(view < c->max_views, GPU_CULL_MSG_DRAW_VIEW, view, c->max_views);
    // Byte offset of the view's commands: view 1 with 2 draws starts at 48. The matching count
    // sits at view * 4.
    const u32 base = view * c->draw_count * GPU_CULL_COMMAND_BYTES;
    const u64 caps = gpu_get_draw_caps();
    // Tries the most capable path first. The compacted list goes with the GPU-written count,
    // draw_count being the upper bound; the paths below use the uncompacted list, which has one
    // command per draw.
    if (c->count_supported && (caps & GPU_DRAW_CAP_MULTI_DRAW_COUNT)) {
        gpu_draw_indexed_indirect_multi(c->compacted_commands, base, c->draw_count, c->counts, view * 4);
    } else if (caps & GPU_DRAW_CAP_MULTI_DRAW) {
        gpu_draw_indexed_indirect_multi(c->commands, base, c->draw_count, GpuBuffer{0}, 0);
    } else if (caps & GPU_DRAW_CAP_INDIRECT) {
        // Each single draw starts 4 bytes into its 24-byte command, skipping the leading word and
        // leaving the five words of a standard indexed indirect draw. Draw 1 is read at base + 28.
        for (u32 i = 0; i < c->draw_count; ++i)
            gpu_draw_indexed_indirect(c->commands, base + i * GPU_CULL_COMMAND_BYTES + 4);
    } else {
        QV_ASSERT_MSG(0, GPU_CULL_MSG_UNSUPPORTED);
    }
}

// One buffer serves all views and stays owned by the context, so callers must not destroy it.
GpuBuffer gpu_cull_visible_buffer(const GpuCull* c) { return c->visible; }

void gpu_cull_read_counters(GpuCull* c) { gpu_queue_buffer_read(c->counters); }

GpuComputePipeline gpu_cull_make_compute_pipeline(const GpuComputePipelineDesc* desc) {
    // Works on a copy, so the caller's descriptor keeps its own compile_async value.
    GpuComputePipelineDesc d = *desc;
    d.compile_async = 1;
    return gpu_make_compute_pipeline_counted(&d);
}
