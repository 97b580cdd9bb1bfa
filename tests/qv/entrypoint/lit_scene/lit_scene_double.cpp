// A stand-in game module that draws the renderer's lit test scene (tests/qv/engine/rendering/
// lit_scene.h) into the window through renderer_update every frame, in a 256 x 144 window: the
// shell's windowed tests take a screenshot of it and compare it with the offscreen reference.
// Start-up waits until the renderer's pipelines are compiled, so every presented frame is whole.
#include <chrono>
#include <thread>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/support/lavapipe.h"

extern const QvAppConfig qv_app_config = {
    "Lit Scene Double", 256, 144, 0, 5.0f, 0, nullptr, 0, 0, 0, 0x1000000u, 0, 1, 1, 0, 0.0f, 0,
};

struct LitDouble {
    Renderer* renderer;
    LitScene* scene;
    Camera camera;
};

void vovurov_register_types() {}

u64 vovurov_state_size() { return sizeof(LitDouble); }

void vovurov_init(EngineContext* ctx) {
    LitDouble* s = (LitDouble*)ctx->state;
    ThreadContext* t = tctx_get();
    if (t->lane == 0 && gpu_is_initialized()) {
        RendererInitDesc d = {};
        d.output_width = ctx->width;
        d.output_height = ctx->height;
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.max_materials = 64;
        d.arena_reserve = QV_MB(32);
        s->renderer = renderer_init(&d);
        s->scene = new LitScene();
        s->scene->build(s->renderer);
        s->scene->light(s->renderer);
        s->camera = LitScene::camera(ctx->width, ctx->height);
        const auto until = test_gpu_ready_deadline();
        while ((!renderer_pipelines_ready(s->renderer) ||
                gpu_compute_pipeline_status(s->renderer->settings->grade.bake) != GPU_PIPELINE_READY) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    lane_sync(t, __FILE__, __LINE__);
}

void vovurov_frame(EngineContext* ctx) {
    LitDouble* s = (LitDouble*)ctx->state;
    ThreadContext* t = tctx_get();
    lane_sync(t, __FILE__, __LINE__);  // lane 0's start-up is seen by every lane
    if (!s->renderer) return;
    RendererFrameDesc f = {};
    f.camera = &s->camera;
    f.clear_color[0] = 0.1f;
    f.clear_color[1] = 0.12f;
    f.clear_color[2] = 0.16f;
    f.clear_alpha = 1.0f;
    f.frame_time = 1.0f / 60.0f;
    renderer_update(s->renderer, &f);  // every lane
}
