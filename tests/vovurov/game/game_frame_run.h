// The game's own frame on the test device, for the tests that hold it to the standard lit model on
// the CPU or to reference pictures (game_window_light.cpp): the game runs inside the test program, draws into a 1280 x 720 sRGB (or the size the script gives)
// target as its window's swap chain is, and chosen frames are read back with the light they were
// drawn with (the sun, the sky's environment, the exposure and the final pass's settings).
//
//   GameFrameScript script;
//   script.before = [](VovurovGame* g, InputFrame* in, u32 frame, bool settled) { return settled; };
//   script.after = [](VovurovGame* g, const GameFrameShot& shot) { ...; return false; };
//   run_game_frames(cwd, script);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/post_processing.h"
#include "src/vovurov/game/game.h"
#include "tests/vovurov/game/lit_model_reference.h"

// The width and height of the game's target.
#define GAME_FRAME_WIDTH 1280u
#define GAME_FRAME_HEIGHT 720u

// What a frame was lit and drawn with, read back after it.
struct GameFrameLight {
    Camera camera = {};
    EcsDirectionalLight sun = {};
    WorldTransform sun_at = {};
    PostProcessingParams post = {};
    LitEnvCube env;
    std::vector<f32> grade;           // the final pass's grade table, 1024 x 32 RGBA f32
    SkyAmbientInput ambient_per_exposure = {};
    f32 sky_sh[9][4] = {};            // the atmosphere's harmonics ("_QvSkySh"), zero without it
    f32 ev100 = 0.0f;                 // the exposure the frame was drawn with
    f32 ev100_before = 0.0f;          // the renderer's exposure before the frame
    b32 occluded_or_fogged = 1;       // shadows, ambient occlusion or fog are on
};

// One frame read back: its pixels (RGBA8, sRGB) and its light.
struct GameFrameShot {
    std::vector<u8> rgba;
    GameFrameLight light;
};

// The draw_every of the pictures: every eighth frame of the settling and of what leads to a shot
// is drawn, and the shot. Their exposure then lags the full run's by a few frames of its
// adaptation, which moves pixels of a picture by a level or two of 255, a few by 3 (the references
// allow 3).
#define GAME_FRAME_PICTURE_DRAW_EVERY 8u

// The exposure is steady once it moved less than GAME_FRAME_STEADY_EV (EV100) over the last
// GAME_FRAME_STEADY_FRAMES frames: a thirty-thousandth of a stop a frame, over two draws of the
// pictures' eight frames.
#define GAME_FRAME_STEADY_FRAMES 16u
#define GAME_FRAME_STEADY_EV (16.0f * 1e-4f / 3.0f)

struct GameFrameScript {
    // Before frame `frame` (from 0): may add input events; returns true to read this frame back.
    // settled: two seconds have passed and the camera, the sun, the sky's environment, the
    // pipelines and the exposure are ready and steady (GAME_FRAME_STEADY_EV).
    std::function<bool(VovurovGame* game, InputFrame* input, u32 frame, bool settled)> before;
    // After a frame read back; returns false to end the run.
    std::function<bool(VovurovGame* game, const GameFrameShot& shot)> after;
    // After every frame, when given: true ends the run.
    std::function<bool(VovurovGame* game)> done;
    // Frames drawn: every one until the renderer is ready (the camera, the sun, the sky's
    // environment, the pipelines), then every draw_every-th and every one read back, also while the
    // exposure still moves; the frames between only advance the renderer's per-frame state
    // (renderer_prepare_undrawn), so a picture costs a fraction of its frames on lavapipe. The auto
    // exposure then follows the scene by draw_every frames at a time (each adaptation step spans
    // the time since the last drawn frame, so it arrives where it would), which may move a pixel
    // of a frame read back by a level or two of 255.
    u32 draw_every = 1;
    // The length of the next frame in seconds, asked before each frame; 1/60 s when not given.
    std::function<f32()> frame_seconds;
    u32 max_frames = 10800;  // the run ends after this many frames at the latest
    // The size of the game's target (its UI is laid out in that many pixels too).
    u32 width = GAME_FRAME_WIDTH, height = GAME_FRAME_HEIGHT;
    u32 max_seconds = 180;   // or after this long
};

// Runs the game's frames of 1/60 s in cwd (whose "cooked" folder holds the game's data) on the test
// device, inside one lane, with the script; then ends the game. Returns the frames run.
u32 run_game_frames(const std::string& cwd, const GameFrameScript& script);

// The "color", "metallic" and "smoothness" of a cooked-from material text (assets/vovurov/materials).
struct MaterialText {
    f32 color[4] = {0, 0, 0, 0};
    f32 metallic = -1.0f, smoothness = -1.0f;
};
MaterialText material_text(const std::string& path);

// The pixel (0..255 per channel, before rounding) the standard lit model gives for a surface point
// (world position, unit normal, sRGB base colour, metallic, smoothness) under the frame's light,
// through the final pass and the sRGB output.
// glow: the material's own light (linear, as its "emissive" holds it) added to the lit colour, or null.
void game_frame_lit_pixel(f32 out[3], const GameFrameLight& light, const f32 position[3], const f32 normal[3],
                          const f32 srgb_color[3], f32 metallic, f32 smoothness, const f32* glow = nullptr);

// The pixel where a world point lands in the frame (its camera's view_proj); false off the target.
bool game_frame_pixel_of(const GameFrameLight& light, const f32 p[3], u32* x, u32* y);

