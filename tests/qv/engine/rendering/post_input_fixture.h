// The output-target renderer with what the post-processing features' tests share: a white wall
// filling the view straight ahead (view distance 9.5) and its camera, white ambient light of a
// given intensity, a test feature that makes a given image the frame's post colour before the
// post-processing features run, and frames (their time advancing 1/30 s each) until every
// pipeline is ready.
//
//   class MyTest : public PostInputTest {};
//   TEST_F(MyTest, X) { start(desc()); wall(); inject(image); auto px = settle_read(&camera); }
#pragma once

#include <chrono>
#include <vector>

#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lavapipe.h"

class PostInputTest : public RendererOutputTest {
protected:
    using RendererOutputTest::RendererOutputTest;

    void wall() {
        scene = LitScene();
        scene.shapes = {LitShape{0, vec3{0, 0, 0}, vec3{60, 60, 0.5f}, {1, 1, 1}, 0.0f, 0.0f}};
        scene.build(r);
        CameraDesc cd = {};
        cd.position = vec3{0, 0, 10};
        cd.fov = 40.0f;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, output_width, output_height);
    }
    // The camera at `position` looking at `target` with a vertical field of view of `fov` degrees.
    void look(vec3 position, vec3 target, f32 fov) {
        CameraDesc cd = {};
        cd.position = position;
        cd.target = target;
        cd.fov = fov;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, output_width, output_height);
    }
    // No directional light; white ambient light: the wall's HDR colour is luminance x exposure.
    void ambient(f32 luminance) {
        RendererDirectionalLight none = {};
        renderer_set_directional_lights(r, &none, 0);
        RendererSceneSettings s = {};
        s.ambient_color[0] = s.ambient_color[1] = s.ambient_color[2] = s.ambient_color[3] = 1.0f;
        s.ambient_intensity = luminance;
        renderer_set_scene_settings(r, &s);
    }
    // An RGBA32F image of the output's size (rgba per pixel) as the post colour from now on.
    void inject(const std::vector<f32>& rgba) {
        image = gpu_make_texture_rgba_float(output_width, output_height, rgba.data(), 1);
        RendererFeatureDesc f = {};
        f.name = "test_post_input";
        f.user_data = &image;
        f.record[RENDERER_PHASE_AFTER_RESOLVE] = set_post_color;
        f.order = 0;  // after exposure, before depth of field, bloom and paint
        ASSERT_NE(renderer_add_feature(&r->features, &f), 0u);
    }
    RendererFrameDesc next(const Camera* cam) {
        RendererFrameDesc f = {};
        f.camera = cam;
        time += 1.0f / 30.0f;
        f.frame_time = time;
        return f;
    }
    // Frames until every pipeline is ready, then `more`.
    void settle(const Camera* cam, u32 more = 1) {
        const auto until = test_gpu_ready_deadline();
        while (!renderer_pipelines_ready(r) && std::chrono::steady_clock::now() < until) frame(next(cam));
        ASSERT_TRUE(renderer_pipelines_ready(r));
        for (u32 i = 0; i < more; ++i) frame(next(cam));
    }
    std::vector<u8> settle_read(const Camera* cam) {
        settle(cam);
        return frame_read(next(cam));
    }
    // The renderer and the image go; the fixture may start another renderer.
    void finish() {
        if (r) renderer_destroy(r);
        r = nullptr;
        if (image.generation) gpu_destroy_texture(image);
        image = GpuTexture{};
        time = 0.0f;
    }
    void TearDown() override {
        finish();
        RendererOutputTest::TearDown();
    }

    LitScene scene;
    Camera camera;
    GpuTexture image = {};
    f32 time = 0.0f;

private:
    static void set_post_color(Renderer* rr, void*, void* user) { renderer_set_post_color(rr, *(GpuTexture*)user); }
};
