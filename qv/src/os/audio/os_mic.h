// Microphone capture: one per process. A capture thread appends mono float
// samples to a ring of 128000 that drops its oldest samples when full; the
// owner of a microphone stream reads them.
//
//   if (os_mic_start(nullptr)) { u32 n = os_mic_read(buffer, 512); ... os_mic_stop(); }
//
// The voice-processing path (echo cancellation, noise suppression, gain
// control) has no counterpart here: asking for it falls back to raw capture at
// the device's rate, as when that path fails to open.
#pragma once

#include "qv/src/lib/base.h"

#define OS_MIC_MSG_STARTED "mic: capture started (% %hz)"
#define OS_MIC_RING_CAPACITY 128000u

// A null descriptor asks for all three features.
struct OsMicDesc {
    i32 echo_cancellation;
    i32 noise_suppression;
    i32 gain_control;
    i32 reserved0;  // passed through by the microphone stream; not read
    i32 reserved1;
};

// 1 when capture runs (at once when it already does).
i32 os_mic_start(const OsMicDesc* desc);
void os_mic_stop();
i32 os_mic_supported();
i32 os_mic_active();
// Rate of the samples in the ring; 0 when not active.
u32 os_mic_sample_rate();
u32 os_mic_available();
// Copies and removes the oldest min(count, available) samples.
u32 os_mic_read(f32* dst, i32 count);
