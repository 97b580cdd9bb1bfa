// The audio output device: one per process. The owner pushes interleaved float
// frames into a packet queue; the render thread moves whole blocks of
// buffer_frames frames from it to the sound device (a block of silence when the
// queue holds less), and the frame counters let the mixer pace itself and
// estimate latency.
//
//   os_audio_init(nullptr);                        // 44100 Hz, stereo, 2048-frame blocks
//   u32 n = os_audio_frames_writable();
//   mix(block, n); os_audio_push(block, (i32)n);
//   os_audio_shutdown();
//
// Every call but the render thread's runs on the thread that initialised the
// device. Without a sound device (CI) the SDL dummy or disk driver stands in.
#pragma once

#include "qv/src/lib/base.h"

// Messages name this platform's sound interface (SDL's audio).
#define OS_AUDIO_MSG_INITIALIZED "sdl audio initialized: %hz, % channels, % buffer frames"
#define OS_AUDIO_MSG_NOT_MULTIPLE "sdl audio: buffer_frames must be multiple of packet_frames"
// WARN: the machine has no sound device that opens (SDL's reason); everything else runs silent.
#define OS_AUDIO_MSG_NO_DEVICE "sdl audio: no sound device could be opened (%); the run plays muted"
#define OS_AUDIO_MSG_NO_CLIENT "sdl audio: failed to initialize audio client"
#define OS_AUDIO_MSG_NO_THREAD "sdl audio: failed to create audio thread"
#define OS_AUDIO_MSG_NO_MEMORY "sdl audio: failed to allocate the device memory (% bytes)"
#define OS_AUDIO_MSG_DEVICE_LOST "sdl audio: output device removed; playback is silent until the device is opened again"

#define AUDIO_RING_MAX_SLOTS 1024

// Zero fields take the defaults.
struct OsAudioDesc {
    i32 sample_rate;    // 0 = default 44100
    i32 num_channels;   // 0 = default 2
    i32 buffer_frames;  // render block and device buffer; a multiple of packet_frames; 0 = default 2048
    i32 packet_frames;  // frames per queue packet; 0 = default 128
    i32 num_packets;    // packets in the queue, at most 1023; 0 = default 64
};

// The descriptor as the device uses it.
OsAudioDesc os_audio_desc_defaults(const OsAudioDesc* desc);
// Opens the device; a second call without shutdown is a contract violation.
void os_audio_init(const OsAudioDesc* desc);
// Stops the render thread and releases the device and its memory.
void os_audio_shutdown();
// Frames accepted (fewer when the queue is full; 0 when the device is closed).
i32 os_audio_push(const f32* samples, i32 num_frames);
// The configured rate (also after a failed initialisation); 0 before any.
u32 os_audio_sample_rate();
u32 os_audio_frames_writable();
u64 os_audio_frames_submitted();
u64 os_audio_frames_played();
// Frames pushed but not yet heard.
u32 os_audio_frames_buffered();
// The loudest sample pushed since the last call, then 0.
f32 os_audio_take_peak();
// While held, the render thread takes nothing from the queue and submits nothing (it begins with its
// first block once released). For tests and tools that inspect the queue; kept across initialisations.
void os_audio_hold_render(b32 hold);
// 1 while the device is open.
b32 os_audio_valid();
