// A stand-in game module for the shell's tests: its configuration record and
// the four entry points. Linked into the shell's test program and into the
// qv_shell_double executable that the end-to-end tests start.
//
// With QV_DOUBLE_OUT set, the main thread writes one line per frame to that
// file: the frame, dt, what the lanes did so far and the input snapshot's
// contents (only what an input recording carries, so live and replayed frames
// compare equal). QV_DOUBLE_QUIT_FRAME=n makes the game ask to quit on frame n.
//
// QV_DOUBLE_LOSE_FRAME=n makes lane 1 (lane 0 with one lane) report the GPU device lost in frame n.
//
// In a windowed run lane 0 clears the swap chain to magenta every frame: a colour every swap-chain
// format stores exactly, so a screenshot of it can be checked pixel by pixel. QV_DOUBLE_CLEAR=rgb
// (three digits, each 0 or 1) clears to another such colour: "100" is red, which shows a shot
// that mixed up red and blue. QV_DOUBLE_CLEAR=none draws nothing into the window.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/thread_context.h"

extern const QvAppConfig qv_app_config = {
    "Shell Double", 320, 200, 0, 5.0f, 0, nullptr, 0, 0, 0, 0x1000000u, 0, 1, 1, 0, 0.0f, 0,
};

struct DoubleState {
    u64 init_lanes;    // bit per lane that ran vovurov_init
    u32 init_calls;
    u32 lane_frames;   // game frames run, summed over the lanes
    u64 job_lanes;     // bit per lane that ran this frame's lane job
    u32 job_width;     // the width that job had
    u32 nonzero_bytes;  // bytes of the block that were not zero at init
};

#define DOUBLE_STATE_SIZE 4096u

static FILE* g_out;
static i64 g_quit_frame = -1;
static i64 g_lose_frame = -1;
static f32 g_clear[3] = {1.0f, 0.0f, 1.0f};
static b32 g_draw = 1;

void vovurov_register_types() {}

u64 vovurov_state_size() { return DOUBLE_STATE_SIZE; }

static void note_command(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    if (g_out) fprintf(g_out, "note %s\n", ctx->args);
    qv_command_reply(ctx, "noted");
}

void vovurov_init(EngineContext* ctx) {
    DoubleState* s = (DoubleState*)ctx->state;
    ThreadContext* t = tctx_get();
    if (t->lane == 0) {
        u32 nonzero = 0;
        for (u64 i = 0; i < ctx->state_size; ++i) nonzero += ((const u8*)ctx->state)[i] != 0;
        atomic_store_seq_cst(&s->nonzero_bytes, nonzero);
        const char* out = getenv("QV_DOUBLE_OUT");
        if (out && *out) g_out = fopen(out, "w");
        const char* quit = getenv("QV_DOUBLE_QUIT_FRAME");
        if (quit && *quit) g_quit_frame = atoll(quit);
        const char* lose = getenv("QV_DOUBLE_LOSE_FRAME");
        if (lose && *lose) g_lose_frame = atoll(lose);
        const char* clear = getenv("QV_DOUBLE_CLEAR");
        if (clear && strlen(clear) == 3)
            for (int c = 0; c < 3; ++c) g_clear[c] = clear[c] == '1' ? 1.0f : 0.0f;
        if (clear && !strcmp(clear, "none")) g_draw = 0;
        qv_command_register("double_note", note_command, nullptr);
    }
    // No lane writes the block before lane 0 has looked at it.
    lane_sync(t, __FILE__, __LINE__);
    atomic_fetch_or_seq_cst(&s->init_lanes, 1ull << t->lane);
    atomic_fetch_add_seq_cst(&s->init_calls, 1u);
}

static u32 f32_bits(f32 v) {
    u32 b;
    memcpy(&b, &v, 4);
    return b;
}

static void dump_frame(const EngineContext* ctx, const DoubleState* s) {
    const InputFrame* in = &ctx->input;
    fprintf(g_out, "frame %u t %.6f dt %08x lanes %u init %u %llx zero %u done %u job %u %llx size %ux%u ptr %08x %08x d %08x %08x f %u",
            ctx->frame, (double)ctx->time, f32_bits(ctx->dt), tctx_get()->lane_count, s->init_calls, (unsigned long long)s->init_lanes,
            s->nonzero_bytes, s->lane_frames, s->job_width, (unsigned long long)s->job_lanes, ctx->width, ctx->height,
            f32_bits(in->pointer_x),
            f32_bits(in->pointer_y), f32_bits(in->delta_x), f32_bits(in->delta_y), in->focus_lost);
    for (u32 i = 0; i < in->event_count && i < INPUT_MAX_EVENTS; ++i) {
        const InputEvent* e = &in->events[i];
        switch (e->type) {
        case INPUT_EVENT_KEY_DOWN:
        case INPUT_EVENT_KEY_UP: fprintf(g_out, " ev%u:%u", e->type, e->key); break;
        case INPUT_EVENT_TOUCH_BEGIN:
        case INPUT_EVENT_TOUCH_END:
        case INPUT_EVENT_TOUCH_MOVE:
            fprintf(g_out, " ev%u:%u:%08x:%08x", e->type, e->touch_id, f32_bits(e->x), f32_bits(e->y));
            break;
        case INPUT_EVENT_SCROLL: fprintf(g_out, " ev5:%08x:%08x", f32_bits(e->scroll_x), f32_bits(e->x)); break;
        case INPUT_EVENT_CHAR: fprintf(g_out, " ev6:%u", e->codepoint); break;
        default: fprintf(g_out, " ev%u", e->type); break;
        }
    }
    for (u32 p = 0; p < INPUT_MAX_PADS; ++p) {
        const InputPadFrame* pad = &in->pads[p];
        if (!pad->connected && !pad->buttons) continue;
        fprintf(g_out, " pad%u:%u:%x:%08x:%08x:%08x:%08x:%08x:%08x", p, pad->connected, pad->buttons,
                f32_bits(pad->lx), f32_bits(pad->ly), f32_bits(pad->rx), f32_bits(pad->ry), f32_bits(pad->lt),
                f32_bits(pad->rt));
    }
    fprintf(g_out, "\n");
    fflush(g_out);
}

// This frame's lane job, on every lane the engine can give it: each lane marks itself, and the
// device is lost from a lane other than the frame's when there is one.
static void frame_job(void* user) {
    EngineContext* ctx = (EngineContext*)user;
    DoubleState* s = (DoubleState*)ctx->state;
    ThreadContext* t = tctx_get();
    atomic_fetch_or_seq_cst(&s->job_lanes, 1ull << t->lane);
    if (g_lose_frame >= 0 && (i64)ctx->frame == g_lose_frame && t->lane == (t->lane_count > 1 ? 1 : 0)) {
        vulkan_mark_device_lost("the test double lost the device");
    }
    lane_sync(t, __FILE__, __LINE__);
}

void vovurov_frame(EngineContext* ctx) {
    DoubleState* s = (DoubleState*)ctx->state;
    atomic_fetch_add_seq_cst(&s->lane_frames, 1u);
    ThreadContext* t = tctx_get();
    s->job_lanes = 0;
    s->job_width = lane_job_capacity();
    lane_job_run(s->job_width, frame_job, ctx);
    lane_sync(t, __FILE__, __LINE__);
    if (t->lane == 0) {
        if (g_draw && !qv_is_headless() && gpu_is_initialized()) {
            GpuPassDesc pass = {};
            pass.clear_color[0] = g_clear[0];
            pass.clear_color[1] = g_clear[1];
            pass.clear_color[2] = g_clear[2];
            pass.clear_color[3] = 1.0f;
            gpu_begin_pass(&pass);
            gpu_end_pass();
        }
        if (g_out) dump_frame(ctx, s);
        if (g_quit_frame >= 0 && (i64)ctx->frame == g_quit_frame) qv_request_quit();
    }
}
