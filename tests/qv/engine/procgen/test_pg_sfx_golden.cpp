// Stored renders of a few recipes, as 16-bit WAV files made by the recipes themselves.
// A render may differ from its file by 2 LSB (other libm or compiler rounding); more is a
// change of the sound and is reviewed like code. QV_PROCGEN_WRITE_GOLDENS=1 rewrites them.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/lib/audio/audio_wav.h"
#include "tests/qv/engine/procgen/sfx_test_util.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// The name serves as the stem of the WAV file and as the label in failure messages, so it must be
// unique, and renaming an entry means renaming its file.
struct Golden {
    const char* name;
    std::function<PgSfxBuffer(const PgSfxRenderCtx*)> render;
};

// Parameters are filled by position, so reordering the fields of a parameter struct silently
// changes these sounds. Each lambda keeps its parameters as a local that lives until the render
// returns.
std::vector<Golden> goldens() {
    return {
        {"jump", [](const PgSfxRenderCtx* c) { PgSfxJumpParams p = {0.6f}; return pg_sfx_render_jump(c, &p); }},
        {"swing", [](const PgSfxRenderCtx* c) {
             PgSfxSwingParams p = {0.12f, 700.0f, 2600.0f, 0.0f};
             return pg_sfx_render_swing(c, &p);
         }},
        {"land", [](const PgSfxRenderCtx* c) { PgSfxLandParams p = {2, 0.4f}; return pg_sfx_render_land(c, &p); }},
        {"footstep_metal_run", [](const PgSfxRenderCtx* c) {
             PgSfxFootstepParams p = {3, 2, 1.0f};
             return pg_sfx_render_footstep(c, &p);
         }},
        {"knock", [](const PgSfxRenderCtx* c) {
             PgSfxKnockParams p = {};
             p.variant = 2;
             p.pitch = 0.4f;
             return pg_sfx_render_knock(c, &p);
         }},
        {"chime", [](const PgSfxRenderCtx* c) { PgSfxChimeParams p = {0.5f, 4}; return pg_sfx_render_chime(c, &p); }},
        {"blip_error", [](const PgSfxRenderCtx* c) { PgSfxUiParams p = {6, 1.0f}; return pg_sfx_render_ui(c, &p); }},
        {"switch_ping", [](const PgSfxRenderCtx* c) {
             PgSfxSwitchParams p = {2, 0.5f, 0.8f, 0.06f, 1};
             return pg_sfx_render_switch(c, &p);
         }},
        {"impact_metal", [](const PgSfxRenderCtx* c) {
             PgSfxImpactParams p = {3, 0.0f, 0.5f, 1.0f, 0.2f};
             return pg_sfx_render_impact(c, &p);
         }},
        {"collision_scrape", [](const PgSfxRenderCtx* c) {
             PgSfxCollisionParams p = {0, 40.0f, 1};
             return pg_sfx_render_collision(c, &p);
         }},
    };
}

std::vector<i16> to_pcm(const PgSfxBuffer& b) {
    // The vector gets its full size first, because the converter writes through a bare pointer.
    std::vector<i16> pcm(b.count);
    pg_sfx_to_s16(b.samples, b.count, pcm.data());
    return pcm;
}

TEST(PgSfxGolden, RendersMatchTheirStoredFiles) {
    const char* write = getenv("QV_PROCGEN_WRITE_GOLDENS");
    // Only the exact value "1" turns rewriting on; "0", "true" or an empty value still compares.
    const bool rewrite = write && strcmp(write, "1") == 0;
    for (const Golden& g : goldens()) {
        // A new rig for each recipe keeps one recipe's draws from shifting the next, so entries
        // can be added or reordered without changing the other renders.
        SfxRig rig;
        const PgSfxBuffer b = g.render(&rig.ctx);
        // Checked before the rewrite branch, so that an empty render is never stored as a
        // reference.
        ASSERT_GT(b.count, 0u) << g.name;
        const std::vector<i16> pcm = to_pcm(b);
        const std::string path = qv_test_source_path("tests/qv/engine/procgen/golden/") + g.name + ".wav";
        if (rewrite) {
            WavPcmDesc d;
            const WavFile f = wav_encode(wav_desc_mono16(&d, pcm.data(), b.count, 48000), &rig.alloc);
            test_write_file(path, std::vector<u8>(f.data, f.data + f.size));
            // Rewriting skips the comparison, so a pass in this mode says nothing about the sound.
            continue;
        }
        ASSERT_TRUE(test_path_exists(path)) << path;
        const std::vector<u8> bytes = test_read_bytes(path);
        WavPcmDesc d = {};
        ASSERT_TRUE(wav_parse(bytes.data(), (u32)bytes.size(), &d)) << g.name;
        ASSERT_EQ(d.channels, 1u);
        ASSERT_EQ(d.sample_rate, 48000u);
        // The frame counts must agree before the loop, which indexes both sample arrays up to
        // b.count.
        ASSERT_EQ(d.frames, b.count) << g.name;
        i32 worst = 0;
        u32 worst_at = 0;
        for (u32 i = 0; i < b.count; ++i) {
            // Working in i32 leaves room for the largest possible gap, 32767 - (-32768) = 65535.
            const i32 diff = abs((i32)pcm[i] - (i32)d.samples[i]);
            if (diff > worst) {
                worst = diff;
                worst_at = i;
            }
        }
        // EXPECT lets the remaining recipes run after a mismatch, while the ASSERTs above end the
        // whole test.
        EXPECT_LE(worst, 2) << g.name << " at sample " << worst_at;
    }
}

}  // namespace
