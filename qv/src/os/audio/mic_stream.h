// Microphone stream: starts capture with the wanted processing and hands out
// mono samples at the caller's rate, resampled from the device's rate.
//
//   MicStream mic = {};                           // zero before first use
//   MicStreamDesc d = {16000};
//   if (mic_stream_open(&mic, &d)) { i32 n = mic_stream_read(&mic, buf, 512); ... mic_stream_close(&mic); }
//
// All calls on the thread that owns the record. Reopening at the same rates
// reuses the resampler's memory; the private arena lives as long as the record.
#pragma once

#include "qv/src/lib/audio/resampler.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define MIC_STREAM_SCRATCH 4096

struct MicStreamDesc {
    i32 sample_rate;  // wanted output rate; 0 or less = the device's
    i32 no_echo_cancellation;
    i32 no_noise_suppression;
    i32 no_gain_control;
    i32 reserved0;  // passed on to the device descriptor
    i32 reserved1;
};

struct MicStream {
    i32 active;
    i32 configured;
    i32 target_rate;
    i32 passthrough;
    i32 device_rate;
    i32 output_rate;
    f32 ratio;  // device_rate / target_rate
    Resampler resampler;
    f32* scratch;  // MIC_STREAM_SCRATCH samples of read-ahead
    Allocator* allocator;
    i32 resampler_ready;
    i32 resampler_in_rate;
    i32 resampler_out_rate;
    i32 allocator_ready;
    Allocator allocator_storage;
    Arena* arena;
};

i32 mic_stream_open(MicStream* mic, const MicStreamDesc* desc);
void mic_stream_close(MicStream* mic);
i32 mic_stream_is_active(MicStream* mic);
i32 mic_supported();
u32 mic_stream_available(MicStream* mic);
i32 mic_stream_read(MicStream* mic, f32* dst, i32 count);
u32 mic_stream_sample_rate(MicStream* mic);
void mic_stream_set_rate(MicStream* mic, i32 rate);
