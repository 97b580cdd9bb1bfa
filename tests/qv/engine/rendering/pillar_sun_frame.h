// Test fixture: a grey pillar on the lit test scene, seen against a pale sky, with the one sun
// light set toward a chosen direction: what the sun-shaft and lens-flare frames look through.
// Parameterised by the sample count.
//
//   class MyFrame : public PillarSunFrame { ... };
//   start_pillar(pillar_desc(samples, [](RendererInitDesc* d) { d->god_rays_enabled = 1; }));
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"

class PillarSunFrame : public RendererOutputTest, public testing::WithParamInterface<u32> {
protected:
    static constexpr u32 kW = 256, kH = 144;
    PillarSunFrame() : RendererOutputTest(kW, kH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kW, kH);
    }
    // The start-up record: room for the scene at the given sample count, then the test's switches.
    template <typename F>
    RendererInitDesc pillar_desc(u32 samples, F features) {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.sample_count = samples;
        features(&d);
        return d;
    }
    // Starts the renderer and builds the lit scene with the pillar in it.
    void start_pillar(const RendererInitDesc& d) {
        r = renderer_init(&d);
        scene.shapes.push_back(LitShape{0, vec3{0.8f, 1.5f, -3.5f}, vec3{0.3f, 2.0f, 0.3f}, {0.2f, 0.2f, 0.25f}, 0.0f, 0.3f});
        scene.build(r);
        scene.light(r);
    }
    // The one light shining from `toward` (the direction toward the sun).
    void sun(vec3 toward) {
        RendererDirectionalLight l = {};
        l.direction[0] = -toward.x;
        l.direction[1] = -toward.y;
        l.direction[2] = -toward.z;
        l.color[0] = l.color[1] = l.color[2] = 1.0f;
        l.intensity = 2.0f;
        renderer_set_directional_lights(r, &l, 1);
    }
    // A pale sky: the clear colour is what the passes see where nothing is drawn.
    RendererFrameDesc frame() {
        RendererFrameDesc f = lit_frame_desc(&camera);
        f.clear_color[0] = 0.55f;
        f.clear_color[1] = 0.5f;
        f.clear_color[2] = 0.4f;
        return f;
    }
    std::vector<u8> read() { return frame_read(frame()); }

    Camera camera;
    LitScene scene;
};
