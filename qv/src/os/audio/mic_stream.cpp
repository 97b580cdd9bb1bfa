/*
 * Puts the system microphone behind a record that converts its samples to the caller's rate.
 * Opening only starts capture; the first query or read runs mic_stream_prepare, which asks the
 * device for its rate and chooses between handing samples through and resampling them by way of
 * scratch. A rate change clears configured, so the next call chooses again.
 */
#include "qv/src/os/audio/mic_stream.h"

#include <string.h>

#include "qv/src/os/audio/os_mic.h"

i32 mic_stream_open(MicStream* mic, const MicStreamDesc* desc) {
    if (!mic->allocator_ready) {
        mic->arena = arena_create(QV_KB(256), QV_KB(64), __FILE__, (u32)__LINE__);
        mic->arena->name = "audio: microphone stream";
        arena_allocator(&mic->allocator_storage, mic->arena);
        mic->allocator_ready = 1;
    }
    const MicStreamDesc d = desc ? *desc : MicStreamDesc{};
    // Keep what a restart can reuse: the resampler, the scratch space and the allocator.
    const Resampler resampler = mic->resampler;
    f32* scratch = mic->scratch;
    const i32 ready = mic->resampler_ready, in_rate = mic->resampler_in_rate, out_rate = mic->resampler_out_rate;
    const Allocator allocator = mic->allocator_storage;
    Arena* arena = mic->arena;
    memset(mic, 0, sizeof(*mic));
    mic->resampler = resampler;
    mic->scratch = scratch;
    mic->resampler_ready = ready;
    mic->resampler_in_rate = in_rate;
    mic->resampler_out_rate = out_rate;
    mic->allocator_storage = allocator;
    mic->arena = arena;
    mic->allocator_ready = 1;
    // Points into the record itself, so a copied or moved MicStream would still name the old
    // record's storage until it is opened again.
    mic->allocator = &mic->allocator_storage;
    mic->target_rate = d.sample_rate;
    if (!os_mic_supported()) return 0;
    // The descriptor's flags are negative, so a zeroed one asks for all three kinds of processing.
    const OsMicDesc device = {d.no_echo_cancellation == 0, d.no_noise_suppression == 0, d.no_gain_control == 0,
                              d.reserved0, d.reserved1};
    if (!os_mic_start(&device)) return 0;
    mic->active = 1;
    return 1;
}

void mic_stream_close(MicStream* mic) {
    if (!mic->active) return;
    os_mic_stop();
    mic->active = 0;
}

i32 mic_stream_is_active(MicStream* mic) { return mic->active && os_mic_active(); }

i32 mic_supported() { return os_mic_supported(); }

static b32 mic_stream_prepare(MicStream* mic) {
    if (mic->configured) return 1;
    if (!mic->active) return 0;
    const i32 rate = (i32)os_mic_sample_rate();
    // Without a rate configured stays 0, so the next call asks the device again and callers get no
    // samples meanwhile.
    if (rate <= 0) return 0;
    mic->device_rate = rate;
    if (mic->target_rate <= 0) {
        mic->output_rate = rate;
        mic->passthrough = 1;
    } else {
        mic->output_rate = mic->target_rate;
        mic->passthrough = rate == mic->target_rate;
        if (!mic->passthrough) {
            mic->ratio = (f32)rate / (f32)mic->target_rate;
            if (mic->resampler_ready && mic->resampler_in_rate == rate && mic->resampler_out_rate == mic->target_rate) {
                resampler_reset(&mic->resampler);
            } else {
                resampler_init(&mic->resampler, mic->allocator, (f32)rate, (f32)mic->target_rate);
                if (!mic->scratch) {
                    mic->scratch =
                        (f32*)mic->allocator->alloc(mic->allocator->user, MIC_STREAM_SCRATCH * sizeof(f32), 16, 1);
                }
                mic->resampler_ready = 1;
                mic->resampler_in_rate = rate;
                mic->resampler_out_rate = mic->target_rate;
            }
        }
    }
    mic->configured = 1;
    return 1;
}

u32 mic_stream_available(MicStream* mic) {
    if (!mic_stream_prepare(mic)) return 0;
    const u32 n = os_mic_available();
    // An estimate in output samples: with the device at 48000 and a target of 16000 the ratio is
    // 3, so 960 waiting samples count as 320.
    return mic->passthrough ? n : (u32)((f32)n / mic->ratio);
}

i32 mic_stream_read(MicStream* mic, f32* dst, i32 count) {
    if (!dst || count <= 0 || !mic_stream_prepare(mic)) return 0;
    if (mic->passthrough) return (i32)os_mic_read(dst, count);
    i32 done = 0;
    while (done < count) {
        // Device samples for the outputs still wanted, plus a margin: 512 outputs at ratio 3 ask
        // for 1536 + 2 * half_width + 1, capped at what scratch holds.
        i32 need = (i32)((f32)(count - done) * mic->ratio) + 2 * mic->resampler.half_width + 1;
        if (need > MIC_STREAM_SCRATCH) need = MIC_STREAM_SCRATCH;
        const i32 got = (i32)os_mic_read(mic->scratch, need);
        if (got == 0) break;
        done += resampler_process(&mic->resampler, mic->scratch, got, dst + done, count - done);
        // A short read means the device has no more for now, so return what is done instead of
        // waiting.
        if (got < need) break;
    }
    return done;
}

u32 mic_stream_sample_rate(MicStream* mic) { return mic_stream_prepare(mic) ? (u32)mic->output_rate : 0; }

void mic_stream_set_rate(MicStream* mic, i32 rate) {
    if (!mic->active || rate == mic->target_rate) return;
    mic->target_rate = rate;
    mic->configured = 0;
}
